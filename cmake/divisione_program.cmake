# divisione_add_program(NAME SOURCE... [LINEINFO DWARF|STABS|NONE] [OPTIMIZE 0|1|2|s]
#                       [INCLUDE_DIRECTORIES FOLDER...] [DEFINITIONS NAME[=VALUE]...]): the
# freestanding program
# NAME, made of a body (the SOURCEs, one of which defines main), the run-time, the process entry
# with its module table, the compiler helpers and one platform. Only the body carries line
# information, its files named without a directory; the libraries carry none.
#   DWARF  the compiler's own -g;
#   STABS  stabs written by stabsgen from the compiler's line directives;
#   NONE   none: every backtrace line is plain.
# OPTIMIZE is the body's -O level, 0 by default. At every level each function keeps its frame
# (the stack dump walks the chain of frame pointers), leaf and tail-calling ones too.
# INCLUDE_DIRECTORIES and DEFINITIONS are the body's; its headers are named from the folders.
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
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LINEINFO;OPTIMIZE" "INCLUDE_DIRECTORIES;DEFINITIONS")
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

  # At -O0 each statement keeps its own code and its own line. At every level a tail call
  # stays a call, so that its caller keeps its frame and its line in the stack dump.
  add_library(${name}_body OBJECT ${sources})
  target_link_libraries(${name}_body PRIVATE divisione::divrt)
  target_include_directories(${name}_body PRIVATE ${arg_INCLUDE_DIRECTORIES})
  target_compile_definitions(${name}_body PRIVATE ${arg_DEFINITIONS})
  target_compile_options(${name}_body PRIVATE ${DIVISIONE_BODY_FLAGS} -O${optimize}
    -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer -fno-optimize-sibling-calls)
  if(lineinfo STREQUAL "NONE")
    target_compile_options(${name}_body PRIVATE -g0)
  else()
    target_compile_options(${name}_body PRIVATE -g)
    # A file is named from the deepest source or include folder that holds it: a source by its
    # name alone, a header as its #include names it. The compilers take the last map that
    # matches, so the maps go shortest first. The build folder, where the compiler runs, stays
    # whole even inside a source folder: the line readers take it off the names they hold.
    set(keyed "")
    set(keyed_folders "")
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE)
      get_filename_component(folder "${path}" DIRECTORY)
      list(APPEND keyed_folders "${folder}")
    endforeach()
    foreach(folder IN LISTS arg_INCLUDE_DIRECTORIES)
      get_filename_component(folder "${folder}" ABSOLUTE)
      list(APPEND keyed_folders "${folder}")
    endforeach()
    list(REMOVE_DUPLICATES keyed_folders)
    foreach(folder IN LISTS keyed_folders)
      string(LENGTH "${folder}" length)
      math(EXPR length "100000 + ${length}")
      list(APPEND keyed "${length}|${folder}")
    endforeach()
    list(SORT keyed)
    foreach(entry IN LISTS keyed)
      string(REGEX REPLACE "^[0-9]+[|]" "" folder "${entry}")
      target_compile_options(${name}_body PRIVATE "-fdebug-prefix-map=${folder}/=")
    endforeach()
    target_compile_options(${name}_body PRIVATE
      "-fdebug-prefix-map=${CMAKE_BINARY_DIR}=${CMAKE_BINARY_DIR}")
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
