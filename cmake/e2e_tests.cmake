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

# e2e_after_wine_setup(TEST): under Wine the test waits for e2e.wineprefix.
function(e2e_after_wine_setup test)
  if(E2E_PLATFORM STREQUAL "windows")
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wineprefix)
  endif()
endfunction()

execute_process(
  COMMAND ${Python3_EXECUTABLE} ${E2E_RUNNER} --list --platform ${E2E_PLATFORM}
  OUTPUT_VARIABLE E2E_CASES OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${E2E_RUNNER} ${CMAKE_SOURCE_DIR}/tests/e2e/cases.py)
string(REPLACE "\n" ";" E2E_CASES "${E2E_CASES}")

if(E2E_PLATFORM STREQUAL "windows")
  # Wine's first start in a new prefix takes seconds: one run sets the prefix up for all.
  add_test(NAME e2e.wineprefix COMMAND ${Python3_EXECUTABLE} ${E2E_RUNNER} ${E2E_ARGS} --warm-up)
  set_tests_properties(e2e.wineprefix PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT 300)
endif()
foreach(case IN LISTS E2E_CASES)
  add_test(NAME e2e.${case} COMMAND ${Python3_EXECUTABLE} ${E2E_RUNNER} ${E2E_ARGS} --case ${case})
  set_tests_properties(e2e.${case} PROPERTIES TIMEOUT 60)
  e2e_after_wine_setup(e2e.${case})
endforeach()

# The split program: a stripped copy whose .gnu_debuglink names a debug file with its stabs.
add_test(NAME e2e.split_debug
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/split_debug.py
    --platform ${E2E_PLATFORM} --program $<TARGET_FILE:divisione>
    --objcopy ${CMAKE_OBJCOPY} --objdump ${CMAKE_OBJDUMP} --lines ${E2E_EMULATOR_ARGS})
set_tests_properties(e2e.split_debug PROPERTIES TIMEOUT 120)
e2e_after_wine_setup(e2e.split_debug)

# What kind of file the program is: static ELF or console PE, its entry, imports, and its
# line information: stabs, or DWARF and no stabs.
add_test(NAME e2e.program_shape
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/program_shape.py
    --platform ${E2E_PLATFORM} --program $<TARGET_FILE:divisione>
    --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM} --lineinfo ${DIVISIONE_LINEINFO})

# e2e_hostile_table(MODULE): the hostile starts of tests/e2e/MODULE.py, one test each, run
# against the Linux program (signals blocked or ignored, non-blocking descriptors, a tiny
# stack, failures injected with strace, signals sent from outside).
function(e2e_hostile_table module)
  set(script ${CMAKE_SOURCE_DIR}/tests/e2e/${module}.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list
    OUTPUT_VARIABLE starts OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${script} ${CMAKE_SOURCE_DIR}/tests/e2e/hostile_start.py)
  string(REPLACE "\n" ";" starts "${starts}")
  foreach(start IN LISTS starts)
    add_test(NAME e2e.${module}.${start}
      COMMAND ${Python3_EXECUTABLE} ${script} --program $<TARGET_FILE:divisione>
        --bodies ${CMAKE_BINARY_DIR}/tests/bodies --lines --case ${start})
    set_tests_properties(e2e.${module}.${start} PROPERTIES TIMEOUT 60)
  endforeach()
endfunction()

if(E2E_PLATFORM STREQUAL "linux")
  e2e_hostile_table(hostile)
endif()
