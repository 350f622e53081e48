# The end-to-end table, run against this build's program: directly on Linux, through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine) for the Windows program.
set(E2E_RUNNER ${CMAKE_SOURCE_DIR}/tests/e2e/run.py)
if(DIVISIONE_PLATFORM STREQUAL "win32")
  set(E2E_PLATFORM windows)
else()
  set(E2E_PLATFORM linux)
endif()
set(E2E_EMULATOR_ARGS "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(E2E_EMULATOR_ARGS --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
set(E2E_ARGS --platform ${E2E_PLATFORM} --program $<TARGET_FILE:divisione>
    --bodies ${CMAKE_BINARY_DIR}/tests/bodies --lines ${E2E_EMULATOR_ARGS})

# e2e_after_wine_setup(TEST): under Wine the test waits for e2e.wineprefix and runs in the
# prefix it sets up, wherever the program it starts lies, with the suite's one Wine server.
function(e2e_after_wine_setup test)
  if(E2E_PLATFORM STREQUAL "windows")
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "wineserver;wineprefix"
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
  endif()
endfunction()

# e2e_case_tests(PREFIX SCRIPT TIMEOUT SECONDS [DEPENDS FILE...] ARGS ARG...): one test
# PREFIX.CASE per case that SCRIPT --list names for this platform, each running SCRIPT ARG...
# --case CASE. A case that cannot run here says ": skipped:" and counts as skipped.
function(e2e_case_tests prefix script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "DEPENDS;ARGS")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list --platform ${E2E_PLATFORM}
    OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${arg_DEPENDS})
  string(REPLACE "\n" ";" cases "${cases}")
  foreach(case IN LISTS cases)
    add_test(NAME ${prefix}.${case}
      COMMAND ${Python3_EXECUTABLE} ${script} ${arg_ARGS} --case ${case})
    set_tests_properties(${prefix}.${case} PROPERTIES TIMEOUT ${arg_TIMEOUT}
      SKIP_REGULAR_EXPRESSION ": skipped:")
    e2e_after_wine_setup(${prefix}.${case})
  endforeach()
endfunction()

if(E2E_PLATFORM STREQUAL "windows")
  # One Wine server for the whole suite, up before the first Wine test and ended after the
  # last: a server that ends between two runs may take the next run's start down with it.
  set(WINE_SERVER ${CMAKE_SOURCE_DIR}/tools/wine-server.sh)
  add_test(NAME e2e.wineserver.start COMMAND sh ${WINE_SERVER} start ${CMAKE_BINARY_DIR}/wineprefix)
  set_tests_properties(e2e.wineserver.start PROPERTIES FIXTURES_SETUP wineserver TIMEOUT 300)
  add_test(NAME e2e.wineserver.stop COMMAND sh ${WINE_SERVER} stop ${CMAKE_BINARY_DIR}/wineprefix)
  set_tests_properties(e2e.wineserver.stop PROPERTIES FIXTURES_CLEANUP wineserver TIMEOUT 60)
  # Wine's first start in a new prefix takes seconds: one run sets the prefix up for all.
  add_test(NAME e2e.wineprefix COMMAND ${Python3_EXECUTABLE} ${E2E_RUNNER} ${E2E_ARGS} --warm-up)
  set_tests_properties(e2e.wineprefix PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT 300
    FIXTURES_REQUIRED wineserver
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
endif()
e2e_case_tests(e2e ${E2E_RUNNER} TIMEOUT 60 DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/cases.py
  ARGS ${E2E_ARGS})

# The split program: a stripped copy whose .gnu_debuglink names a debug file with its stabs.
add_test(NAME e2e.split_debug
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/split_debug.py
    --platform ${E2E_PLATFORM} --program $<TARGET_FILE:divisione>
    --objcopy ${CMAKE_OBJCOPY} --objdump ${CMAKE_OBJDUMP} --lines ${E2E_EMULATOR_ARGS})
set_tests_properties(e2e.split_debug PROPERTIES TIMEOUT 120)
e2e_after_wine_setup(e2e.split_debug)
# The same on a processor without PCLMULQDQ (valgrind's), where the debug file's CRC-32 is
# taken by table.
find_program(VALGRIND valgrind)
if(E2E_PLATFORM STREQUAL "linux" AND VALGRIND)
  add_test(NAME e2e.split_debug_without_clmul
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/split_debug.py
      --platform linux --program $<TARGET_FILE:divisione> --objcopy ${CMAKE_OBJCOPY}
      --objdump ${CMAKE_OBJDUMP} --lines --emulator ${CMAKE_SOURCE_DIR}/tests/e2e/valgrind_cpu.sh)
  set_tests_properties(e2e.split_debug_without_clmul PROPERTIES TIMEOUT 180)
endif()

# What kind of file the program is: static ELF or console PE, its entry, imports, and its
# line information: stabs, or DWARF and no stabs.
add_test(NAME e2e.program_shape
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/program_shape.py
    --platform ${E2E_PLATFORM} --program $<TARGET_FILE:divisione>
    --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM} --lineinfo ${DIVISIONE_LINEINFO})

# The hostile starts of the Linux program: signals blocked or ignored, non-blocking
# descriptors, a tiny stack, failures injected with strace, signals sent from outside.
if(E2E_PLATFORM STREQUAL "linux")
  e2e_case_tests(e2e.hostile ${CMAKE_SOURCE_DIR}/tests/e2e/hostile.py TIMEOUT 60
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/hostile_start.py
    ARGS --program $<TARGET_FILE:divisione> --bodies ${CMAKE_BINARY_DIR}/tests/bodies --lines)
endif()
