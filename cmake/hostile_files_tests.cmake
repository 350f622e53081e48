# The program's own files made odd, a full disk, and failures injected into the real
# program's system calls: one CTest test per case of tests/e2e/hostile_files.py. A case that
# cannot run here (no root for the tmpfs, no strace) reports itself as skipped.
# Included after e2e_tests.cmake, whose emulator arguments and Wine fixture it shares.
set(FILES_RUNNER ${CMAKE_SOURCE_DIR}/tests/e2e/hostile_files.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${FILES_RUNNER} --list --platform ${E2E_PLATFORM}
  OUTPUT_VARIABLE FILES_CASES OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FILES_RUNNER})
string(REPLACE "\n" ";" FILES_CASES "${FILES_CASES}")
foreach(case IN LISTS FILES_CASES)
  add_test(NAME e2e.files.${case}
    COMMAND ${Python3_EXECUTABLE} ${FILES_RUNNER} --platform ${E2E_PLATFORM}
      --program $<TARGET_FILE:divisione> --objcopy ${CMAKE_OBJCOPY} --addr2line ${CMAKE_ADDR2LINE}
      --lineinfo ${DIVISIONE_LINEINFO} ${E2E_EMULATOR_ARGS} --case ${case})
  set_tests_properties(e2e.files.${case} PROPERTIES TIMEOUT 180
    SKIP_REGULAR_EXPRESSION ": skipped:")
  e2e_after_wine_setup(e2e.files.${case})
endforeach()
