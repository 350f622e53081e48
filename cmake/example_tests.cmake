# The example's table against the example built here; the example built once more from outside
# the tree, against this build installed into a scratch prefix; the program's archive unpacked
# and run. Included after e2e_tests.cmake, whose emulator arguments and Wine fixture these share.
set(MEDIA_RUNNER ${CMAKE_SOURCE_DIR}/tests/e2e/media.py)
set(MEDIA_ARGS --platform ${E2E_PLATFORM} --addr2line ${CMAKE_ADDR2LINE} --objcopy ${CMAKE_OBJCOPY}
  ${E2E_EMULATOR_ARGS})

# example_test(NAME COMMAND...): under Wine in the prefix of the end-to-end tests.
function(example_test name)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  e2e_after_wine_setup(${name})
endfunction()

e2e_case_tests(media ${MEDIA_RUNNER} TIMEOUT 120
  ARGS ${MEDIA_ARGS} --program $<TARGET_FILE:media>
    --lineinfo ${DIVISIONE_LINEINFO} --compiler ${CMAKE_CXX_COMPILER_ID})
example_test(media.program_shape ${CMAKE_SOURCE_DIR}/tests/e2e/program_shape.py
  --platform ${E2E_PLATFORM} --program $<TARGET_FILE:media> --objdump ${CMAKE_OBJDUMP}
  --nm ${CMAKE_NM} --source main.cpp --source numbers.cpp --source totals.cpp
  --lineinfo ${DIVISIONE_LINEINFO})
divisione_stabs_test(media)

example_test(installed.media ${CMAKE_SOURCE_DIR}/tests/e2e/installed.py
  --platform ${E2E_PLATFORM} --build ${CMAKE_BINARY_DIR} --cmake ${CMAKE_COMMAND}
  --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM} --addr2line ${CMAKE_ADDR2LINE} ${E2E_EMULATOR_ARGS})
set_tests_properties(installed.media PROPERTIES TIMEOUT 300)

example_test(package.archive ${CMAKE_SOURCE_DIR}/tests/e2e/package.py
  --platform ${E2E_PLATFORM} --build ${CMAKE_BINARY_DIR} --archive ${PACKAGE_ARCHIVE}
  --program $<TARGET_FILE:divisione> --cpack ${CMAKE_CPACK_COMMAND} --cmake ${CMAKE_COMMAND}
  --objdump ${CMAKE_OBJDUMP} ${E2E_EMULATOR_ARGS})

# The services' table against the services body (tests/bodies/services.cpp): arguments,
# environment, standard error, text, files and static objects, the same bytes on both programs.
e2e_case_tests(services ${CMAKE_SOURCE_DIR}/tests/e2e/services.py TIMEOUT 120
  ARGS --platform ${E2E_PLATFORM} ${E2E_EMULATOR_ARGS} --program $<TARGET_FILE:body_services>)

# The third example's table, and its shape: wc, a tool on arguments, files and standard error.
e2e_case_tests(wc ${CMAKE_SOURCE_DIR}/tests/e2e/wc.py TIMEOUT 120
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/services.py
  ARGS --platform ${E2E_PLATFORM} ${E2E_EMULATOR_ARGS} --program $<TARGET_FILE:wc>)
example_test(wc.program_shape ${CMAKE_SOURCE_DIR}/tests/e2e/program_shape.py
  --platform ${E2E_PLATFORM} --program $<TARGET_FILE:wc> --objdump ${CMAKE_OBJDUMP}
  --nm ${CMAKE_NM} --source main.cpp --source count.cpp --lineinfo ${DIVISIONE_LINEINFO})
divisione_stabs_test(wc)

# The example shop, built as its folder builds it, and once for each line information and
# optimisation level that the platform offers; each build runs the same table.
set(SHOP_DIR ${CMAKE_SOURCE_DIR}/examples/shop)
set(SHOP_RUNNER ${CMAKE_SOURCE_DIR}/tests/e2e/shop.py)
set(SHOP_LINEINFOS DWARF STABS)
if(E2E_PLATFORM STREQUAL "linux")
  list(APPEND SHOP_LINEINFOS NONE)
endif()
set(SHOP_BUILDS "shop:${DIVISIONE_LINEINFO}:2")
# The other builds on one preset per platform, the one with the GNU compiler and stabs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND DIVISIONE_LINEINFO STREQUAL "STABS")
  foreach(lineinfo IN LISTS SHOP_LINEINFOS)
    foreach(level 0 2)
      string(TOLOWER "shop_${lineinfo}_o${level}" name)
      divisione_add_program(${name} ${SHOP_DIR}/src/main.cpp ${SHOP_DIR}/lib/ledger/ledger.cpp
        ${SHOP_DIR}/lib/ledger/audit.cpp LINEINFO ${lineinfo} OPTIMIZE ${level}
        INCLUDE_DIRECTORIES ${SHOP_DIR}/include)
      list(APPEND SHOP_BUILDS "${name}:${lineinfo}:${level}")
    endforeach()
  endforeach()
endif()
foreach(build IN LISTS SHOP_BUILDS)
  string(REPLACE ":" ";" build "${build}")
  list(GET build 0 name)
  list(GET build 1 lineinfo)
  e2e_case_tests(${name} ${SHOP_RUNNER} TIMEOUT 120
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/backtrace_check.py
    ARGS --platform ${E2E_PLATFORM} --program $<TARGET_FILE:${name}> --lineinfo ${lineinfo}
      --addr2line ${CMAKE_ADDR2LINE} ${E2E_EMULATOR_ARGS})
endforeach()
