# The fuzzers: libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, over the
# run-time hosted on i386 and the scripted fake platform. Each keeps its corpus under
# fuzz/corpus/<name>; CTest runs each for FUZZ_TEST_SECONDS on a scratch corpus seeded there.
set(FUZZ_TEST_SECONDS 10 CACHE STRING "How long CTest runs each fuzzer")
set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# The run-time is instrumented too: coverage guides the fuzzer through its branches.
target_compile_options(divrt PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link>)

file(GLOB FAKE_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(fake_platform STATIC ${FAKE_PLATFORM_SOURCES})
target_include_directories(fake_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(fake_platform PRIVATE -fno-pie -fno-omit-frame-pointer ${FUZZ_SANITIZERS})

foreach(name integer_input exe_file dwarf)
  add_executable(${name}_fuzzer ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzzer.cpp)
  target_compile_options(${name}_fuzzer PRIVATE -fno-pie -fno-omit-frame-pointer ${FUZZ_SANITIZERS}
    -fsanitize=fuzzer)
  target_link_options(${name}_fuzzer PRIVATE -no-pie ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
  target_link_libraries(${name}_fuzzer PRIVATE
    -Wl,--start-group divrt fake_platform -Wl,--end-group)

  set(dictionary)
  if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${name}.dict)
    set(dictionary -dict=${CMAKE_SOURCE_DIR}/fuzz/${name}.dict)
  endif()
  # New inputs go to the scratch corpus (the first directory); the committed seeds stay as they are.
  set(scratch ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME fuzz.${name}
    COMMAND ${name}_fuzzer -max_total_time=${FUZZ_TEST_SECONDS} -timeout=5 -print_final_stats=1
            ${dictionary} -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-corpus/${name}-
            ${scratch} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
endforeach()
