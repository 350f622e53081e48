# The hosted unit tests: the run-time's own sources built for i386 with libc, linked with
# the scripted fake platform and GoogleTest (built here from Debian's sources, -m32).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB FAKE_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(fake_platform STATIC ${FAKE_PLATFORM_SOURCES})
target_include_directories(fake_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(fake_platform PRIVATE -fno-pie)

file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES})
target_compile_options(unit_tests PRIVATE -fno-pie)
target_link_options(unit_tests PRIVATE -no-pie)
# zlib (i386) only as the CRC-32 test's reference; the programs never link it.
find_library(ZLIB_I386 z REQUIRED)
target_link_libraries(unit_tests PRIVATE -Wl,--start-group divrt fake_platform -Wl,--end-group
  GTest::gtest GTest::gtest_main ${ZLIB_I386})

include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# The readers once more under AddressSanitizer and UndefinedBehaviorSanitizer: damaged
# executables and stabs must end every scan inside their buffers. The whole run-time is
# rebuilt with the sanitizers; only the reader tests run (the life-cycle tests jump
# between frames in ways the address sanitizer does not follow).
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
set(READER_TEST_SOURCES ${UNIT_TEST_SOURCES})
list(FILTER READER_TEST_SOURCES INCLUDE REGEX "/(binfile|crc32|debuglink|elf32|exeinfo|pecoff|lineinfo|dwarf|dwarf_oracle|demangle|demangle_oracle)_test\\.cpp$")
add_library(divrt_sanitized STATIC ${DIVRT_SOURCES})
target_include_directories(divrt_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(divrt_sanitized PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${RT_FLAGS} -O1 ${SANITIZE_FLAGS}>)
add_library(fake_platform_sanitized STATIC ${FAKE_PLATFORM_SOURCES})
target_include_directories(fake_platform_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(fake_platform_sanitized PRIVATE -fno-pie ${SANITIZE_FLAGS})
add_executable(reader_tests_sanitized ${READER_TEST_SOURCES})
target_compile_options(reader_tests_sanitized PRIVATE -fno-pie ${SANITIZE_FLAGS})
target_link_options(reader_tests_sanitized PRIVATE -no-pie ${SANITIZE_FLAGS})
target_link_libraries(reader_tests_sanitized PRIVATE
  -Wl,--start-group divrt_sanitized fake_platform_sanitized -Wl,--end-group
  GTest::gtest GTest::gtest_main ${ZLIB_I386})
# The sweep that raises run-time errors inside the lookup leaves frames through jumps
# the address sanitizer cannot see; it runs in unit_tests.
gtest_discover_tests(reader_tests_sanitized TEST_PREFIX "sanitized." DISCOVERY_TIMEOUT 60
  TEST_FILTER "-LineInfo.AFailingFileOperationInside*LookupEndsInAReportOfPlainLines")
