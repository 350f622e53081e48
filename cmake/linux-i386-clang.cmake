# Native 32-bit x86 Linux with clang in -m32 mode: the same program as with GCC, from a compiler
# that writes no stabs (the build writes them: cmake/stabsgen.cmake). Links with the system ld.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")

# Stabs, the debug link and the checks of both are binutils' business: its tools, not LLVM's.
foreach(tool objdump objcopy nm addr2line readelf strip)
  string(TOUPPER ${tool} variable)
  find_program(CMAKE_${variable} ${tool} REQUIRED)
endforeach()
