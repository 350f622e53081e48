# Damaged copies of this build's program: its line information (stabs and their strings, or
# the sections of DWARF), the debug link of a split copy and its debug file, and the section
# table overwritten. Each copy, run with divisor 0, must still end with run-time error 200,
# both prompts and its report.
# Included after e2e_tests.cmake, whose emulator arguments and Wine fixture it shares.
add_test(NAME e2e.damaged
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/damaged.py
    --program $<TARGET_FILE:divisione> --objcopy ${CMAKE_OBJCOPY} --lines
    ${E2E_EMULATOR_ARGS})
# Under Wine each of the copies may wait for a loaded machine to start it.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_tests_properties(e2e.damaged PROPERTIES TIMEOUT 1500)
else()
  set_tests_properties(e2e.damaged PROPERTIES TIMEOUT 300)
endif()
e2e_after_wine_setup(e2e.damaged)
