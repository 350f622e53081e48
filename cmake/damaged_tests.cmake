# Damaged copies of this build's program: stabs, their strings, the debug link of a split
# copy and its debug file, and (ELF) the section table overwritten. Each copy, run with
# divisor 0, must still end with run-time error 200, both prompts and its report.
set(DAMAGED_ARGS --program $<TARGET_FILE:divisione> --objcopy ${CMAKE_OBJCOPY})
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND DAMAGED_ARGS --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
add_test(NAME e2e.damaged
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/damaged.py ${DAMAGED_ARGS})
set_tests_properties(e2e.damaged PROPERTIES TIMEOUT 300)
if(DIVISIONE_PLATFORM STREQUAL "win32")
  set_tests_properties(e2e.damaged PROPERTIES FIXTURES_REQUIRED wineprefix)
endif()
