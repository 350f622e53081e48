// The Linux program's initial stack as the kernel leaves it: the kernel's fast system-call
// entry and the program's file name, from the auxiliary vector. Header only: the hosted tests
// use it.
#pragma once

#include <stdint.h>

namespace linux_i386 {

const uint32_t AT_NULL = 0;
const uint32_t AT_EXECFN = 31;   // the file name execve was given
const uint32_t AT_SYSINFO = 32;  // the address of __kernel_vsyscall

// The initial stack holds argc, the argument pointers and a null, the environment pointers
// and a null, then the auxiliary vector's pairs of type and value up to AT_NULL. Sets *entry
// to a fast entry the vector gives (one of 0 is none: entry keeps its slow one) and *name to
// the file name, or null when there is none.
inline void read_initial_stack(const uint32_t* stack, uint32_t* entry, const char** name) {
  *name = nullptr;
  const uint32_t* p = stack + 1 + stack[0] + 1;
  // the kernel ends the environment with a null and the vector with AT_NULL
  while (*p != 0) ++p;
  for (++p; p[0] != AT_NULL; p += 2) {
    if (p[0] == AT_SYSINFO && p[1] != 0) *entry = p[1];
    if (p[0] == AT_EXECFN) *name = reinterpret_cast<const char*>(static_cast<uintptr_t>(p[1]));
  }
}

}  // namespace linux_i386
