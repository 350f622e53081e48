# divisione_add_program(NAME SOURCE... [LINEINFO DWARF|STABS|NONE] [OPTIMIZE 0|1|2|s]): the
# freestanding program
# NAME, made of a body (the SOURCEs, one of which defines main), the run-time, the process entry
# with its module table, the compiler helpers and one platform. Only the body carries line
# information, its files named without a directory; the libraries carry none. OPTIMIZE is the
# body's optimisation level, 0 unless named; frame pointers stay at every level.
#   DWARF  the compiler's own -g;
#   STABS  stabs written by stabsgen from the compiler's line directives;
#   NONE   none: every backtrace line is plain.
# Included by this tree's build and by the installed package configuration, which both set:
#   DIVISIONE_LINEINFO                           the line information when none is named;
#   DIVISIONE_BODY_FLAGS                         how freestanding code is compiled;
#   DIVISIONE_LINK_OPTIONS, DIVISIONE_LINK_LIBRARIES   how a program of the platform is linked;
#   DIVISIONE_LINKER_SCRIPT                      added to the linker's own script, or empty;
#   DIVISIONE_STABSGEN, DIVISIONE_SYMBOL_PREFIX  the stabs writer and the prefix of C names;
#   DIVISIONE_STABSGEN_TARGET                    the target that builds it, when there is one;
# and the targets divisione::divrt, ::platform, ::start and ::helpers.
include_guard(GLOBAL)

function(divisione_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LINEINFO;OPTIMIZE" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "divisione_add_program(${name}): no sources")
  endif()
  set(lineinfo "${DIVISIONE_LINEINFO}")
  if(arg_LINEINFO)
    set(lineinfo "${arg_LINEINFO}")
  endif()
  if(NOT lineinfo MATCHES "^(DWARF|STABS|NONE)$")
    message(FATAL_ERROR "divisione_add_program(${name}): LINEINFO is DWARF, STABS or NONE, "
      "not '${lineinfo}'")
  endif()

  set(optimize 0)
  if(DEFINED arg_OPTIMIZE)
    set(optimize "${arg_OPTIMIZE}")
  endif()
  if(NOT optimize MATCHES "^(0|1|2|s)$")
    message(FATAL_ERROR "divisione_add_program(${name}): OPTIMIZE is 0, 1, 2 or s, "
      "not '${optimize}'")
  endif()

  # At -O0 each statement keeps its own code and its own line; the body flags keep the frame
  # pointers, which the stack dump follows, at every level.
  add_library(${name}_body OBJECT ${sources})
  target_link_libraries(${name}_body PRIVATE divisione::divrt)
  target_compile_options(${name}_body PRIVATE ${DIVISIONE_BODY_FLAGS} -O${optimize})
  if(lineinfo STREQUAL "NONE")
    target_compile_options(${name}_body PRIVATE -g0)
  else()
    target_compile_options(${name}_body PRIVATE -g)
    set(folders "")
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE)
      get_filename_component(folder "${path}" DIRECTORY)
      list(APPEND folders "${folder}")
    endforeach()
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
      target_compile_options(${name}_body PRIVATE "-fdebug-prefix-map=${folder}/=")
    endforeach()
  endif()
  if(lineinfo STREQUAL "STABS")
    # stabsgen is the compile's launcher: CMake's own command (flags, include directories,
    # dependency file) compiles to OBJECT.dwarf.s, the tool writes OBJECT.stabs.s and assembles
    # it into OBJECT, and keeps OBJECT.dwarf.o from the assembly as the compiler wrote it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Clang's integrated assembler knows no stabs; and for as, clang writes no .addrsig.
      target_compile_options(${name}_body PRIVATE -fno-integrated-as)
    endif()
    set(launcher ${DIVISIONE_STABSGEN} --compile --dwarf-object)
    if(NOT DIVISIONE_SYMBOL_PREFIX STREQUAL "")
      list(APPEND launcher --symbol-prefix ${DIVISIONE_SYMBOL_PREFIX})
    endif()
    set_target_properties(${name}_body PROPERTIES CXX_COMPILER_LAUNCHER "${launcher};--")
    set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS ${DIVISIONE_STABSGEN})
    if(DIVISIONE_STABSGEN_TARGET)
      add_dependencies(${name}_body ${DIVISIONE_STABSGEN_TARGET})
    endif()
  endif()

  add_executable(${name} $<TARGET_OBJECTS:${name}_body>)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX DIVISIONE_LINEINFO ${lineinfo})
  target_link_options(${name} PRIVATE ${DIVISIONE_LINK_OPTIONS})
  if(DIVISIONE_LINKER_SCRIPT)
    target_link_options(${name} PRIVATE "-Wl,-T,${DIVISIONE_LINKER_SCRIPT}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${DIVISIONE_LINKER_SCRIPT})
  endif()
  # The platform sits on both sides of the run-time: it serves it and calls back into it.
  target_link_libraries(${name} PRIVATE
    "$<LINK_GROUP:RESCAN,divisione::start,divisione::divrt,divisione::platform,divisione::helpers>"
    ${DIVISIONE_LINK_LIBRARIES})
endfunction()
