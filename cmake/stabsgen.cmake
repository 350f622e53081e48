# The stabs of the dialogue, written by the build. GCC 13 and later, and clang, write no stabs:
# the body is compiled to assembly with DWARF line directives, the host tool tools/stabsgen
# rewrites them into stabs directives, and binutils as assembles the result.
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
add_custom_target(stabsgen DEPENDS ${STABSGEN})

# What the target's compiler puts before C names ("_" for 32-bit Windows), which the function
# entries leave out.
separate_arguments(STABSGEN_CXX_FLAGS UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${STABSGEN_CXX_FLAGS} -dM -E -x c++ -
  INPUT_FILE /dev/null OUTPUT_VARIABLE STABSGEN_MACROS COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "#define __USER_LABEL_PREFIX__ ([^\n]*)" _ "${STABSGEN_MACROS}")
set(STABSGEN_SYMBOL_PREFIX "${CMAKE_MATCH_1}")

# divisione_stabs_object(NAME SOURCE...): the object library NAME of the SOURCEs, compiled with
# -g -O0 through the tool, so that their line information is stabs. The tool is the compile's
# launcher: CMake's own command (flags, include directories, dependency file) compiles to
# OBJECT.dwarf.s, the tool writes OBJECT.stabs.s and assembles it into OBJECT, and also
# OBJECT.dwarf.o from the assembly as the compiler wrote it, which the test stabs.NAME compares
# with OBJECT at every address of its code.
function(divisione_stabs_object name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -g -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang's integrated assembler knows no stabs; and for as, clang writes no .addrsig.
    target_compile_options(${name} PRIVATE -fno-integrated-as)
  endif()
  set(launcher ${STABSGEN} --compile --dwarf-object)
  if(NOT STABSGEN_SYMBOL_PREFIX STREQUAL "")
    list(APPEND launcher --symbol-prefix ${STABSGEN_SYMBOL_PREFIX})
  endif()
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher};--")
  add_dependencies(${name} stabsgen)
  set_source_files_properties(${ARGN} PROPERTIES OBJECT_DEPENDS ${STABSGEN})

  if(WIN32)
    set(check_args --coff)
  else()
    set(check_args --flag=-static --flag=-no-pie)
  endif()
  foreach(flag IN LISTS STABSGEN_CXX_FLAGS)
    list(APPEND check_args --flag=${flag})
  endforeach()
  add_test(NAME stabs.${name}
    COMMAND ${Python3_EXECUTABLE} ${STABSGEN_DIR}/check_lines.py $<TARGET_OBJECTS:${name}>
      --cxx ${CMAKE_CXX_COMPILER} ${check_args} --nm ${CMAKE_NM} --objdump ${CMAKE_OBJDUMP}
      --addr2line ${CMAKE_ADDR2LINE})
endfunction()
