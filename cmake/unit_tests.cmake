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
target_link_libraries(unit_tests PRIVATE -Wl,--start-group divrt fake_platform -Wl,--end-group
  GTest::gtest GTest::gtest_main)

include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
