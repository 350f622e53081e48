# The stabs of the bodies (divisione_add_program), written by the build. GCC 13 and later, and
# clang, write no stabs: a body is compiled to assembly with DWARF line directives, the host
# tool tools/stabsgen rewrites them into stabs directives, and binutils as assembles the result.
#
# The tool runs on the build machine, so it is built with the host's C++ compiler by a custom
# command: add_executable would build it with the project's compiler, -m32 or MinGW, into a
# program that needs the 32-bit libraries or cannot run here at all.
find_program(STABSGEN_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(STABSGEN_DIR ${CMAKE_SOURCE_DIR}/tools/stabsgen)
set(STABSGEN ${CMAKE_BINARY_DIR}/tools/stabsgen/stabsgen)
set(STABSGEN_SOURCES ${STABSGEN_DIR}/main.cpp ${STABSGEN_DIR}/stabsgen.cpp
    ${STABSGEN_DIR}/asmtext.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tools/stabsgen)
add_custom_command(OUTPUT ${STABSGEN}
  COMMAND ${STABSGEN_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -o ${STABSGEN} ${STABSGEN_SOURCES}
  DEPENDS ${STABSGEN_SOURCES} ${STABSGEN_DIR}/stabsgen.h ${STABSGEN_DIR}/asmtext.h
  COMMENT "Building the host tool stabsgen"
  VERBATIM)
# Built with everything: the install hands it to programs of one's own.
add_custom_target(stabsgen ALL DEPENDS ${STABSGEN})
set(DIVISIONE_STABSGEN ${STABSGEN})
set(DIVISIONE_STABSGEN_TARGET stabsgen)

# What the target's compiler puts before C names ("_" for 32-bit Windows), which the function
# entries leave out.
separate_arguments(STABSGEN_CXX_FLAGS UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${STABSGEN_CXX_FLAGS} -dM -E -x c++ -
  INPUT_FILE /dev/null OUTPUT_VARIABLE STABSGEN_MACROS COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "#define __USER_LABEL_PREFIX__ ([^\n]*)" _ "${STABSGEN_MACROS}")
set(DIVISIONE_SYMBOL_PREFIX "${CMAKE_MATCH_1}")

# divisione_stabs_test(PROGRAM): when the body of PROGRAM (divisione_add_program) went through
# the tool, which also keeps OBJECT.dwarf.o from the assembly as the compiler wrote it, the test
# stabs.PROGRAM_body compares the two objects at every address of their code.
function(divisione_stabs_test program)
  get_target_property(lineinfo ${program} DIVISIONE_LINEINFO)
  if(NOT lineinfo STREQUAL "STABS")
    return()
  endif()
  if(WIN32)
    set(check_args --coff)
  else()
    set(check_args --flag=-static --flag=-no-pie)
  endif()
  foreach(flag IN LISTS STABSGEN_CXX_FLAGS)
    list(APPEND check_args --flag=${flag})
  endforeach()
  add_test(NAME stabs.${program}_body
    COMMAND ${Python3_EXECUTABLE} ${STABSGEN_DIR}/check_lines.py $<TARGET_OBJECTS:${program}_body>
      --cxx ${CMAKE_CXX_COMPILER} ${check_args} --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP}
      --addr2line ${CMAKE_ADDR2LINE}
    COMMAND_EXPAND_LISTS)
endfunction()

# divisione_stabs_twin(PROGRAM): PROGRAM's link also links PROGRAM.dwarf (PROGRAM.exe.dwarf on
# Windows) from the DWARF objects that the tool keeps beside the body's objects, with the same
# command: the same code at the same addresses, with the compiler's own DWARF, for addr2line.
function(divisione_stabs_twin program)
  set_target_properties(${program} PROPERTIES
    CXX_LINKER_LAUNCHER "${DIVISIONE_STABSGEN};--link-twin;--")
endfunction()

# divisione_stabs_report_test(PROGRAM EXIT N [EXPECT NAME...]): runs PROGRAM (with its twin,
# divisione_stabs_twin) into a report of error N, and compares each backtrace line with the
# twin's DWARF at the same address (tools/stabsgen/check_report.py).
find_program(STABSGEN_CXXFILT NAMES c++filt REQUIRED NO_CMAKE_FIND_ROOT_PATH)
function(divisione_stabs_report_test program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXIT" "EXPECT")
  set(args --program $<TARGET_FILE:${program}> --exit ${arg_EXIT} --addr2line ${CMAKE_ADDR2LINE}
    --objdump ${CMAKE_OBJDUMP} --cxxfilt ${STABSGEN_CXXFILT} ${E2E_EMULATOR_ARGS})
  foreach(name IN LISTS arg_EXPECT)
    list(APPEND args "--expect=${name}")
  endforeach()
  if(WIN32)
    list(APPEND args --platform windows)
  else()
    list(APPEND args --platform linux)
  endif()
  add_test(NAME stabs.${program}_report
    COMMAND ${Python3_EXECUTABLE} ${STABSGEN_DIR}/check_report.py ${args})
  set_tests_properties(stabs.${program}_report PROPERTIES TIMEOUT 120)
  e2e_after_wine_setup(stabs.${program}_report)
endfunction()
