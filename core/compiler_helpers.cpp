// The helpers the compiler calls on its own on these targets: block moves and fills, MinGW's
// __main, and the walk of the static constructors that the compilers list (the stack probe
// has a file of its own, so that only a program whose compiler calls it links it).
// Only the two programs link this file; the hosted build takes them from libc.
#include <stddef.h>

#include "core/system.h"

extern "C" {

void* memcpy(void* dest, const void* src, size_t count) {
  void* d = dest;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + count) return memcpy(dest, src, count);
  // overlapping with the destination above the source: copy backwards
  d += count - 1;
  s += count - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return dest;
}

void* memset(void* dest, int value, size_t count) {
  void* d = dest;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// GCC calls it at the start of main, before INITIALIZEMODULES: a constructor run here could not
// report a run-time error. RUNCONSTRUCTORS runs them instead, once the run-time is up.
void __main(void) {}

// Each linker defines the list of its own format and leaves the other's symbols out, which
// makes them null: GNU ld for ELF brackets .init_array (where it also puts .ctors, reversed);
// for PE it writes __CTOR_LIST__: -1, the entries of .ctors and .ctors.*, and a 0.
extern PROCEDURE __init_array_start[] __attribute__((weak));
extern PROCEDURE __init_array_end[] __attribute__((weak));
extern PROCEDURE __CTOR_LIST__[] __attribute__((weak));

// In each format's own order: .init_array from its start, __CTOR_LIST__ from its end.
void RUNCONSTRUCTORS(void) {
  if (__init_array_start != nullptr)
    for (PROCEDURE* p = __init_array_start; p < __init_array_end; ++p) (*p)();
  if (__CTOR_LIST__ == nullptr) return;
  PROCEDURE* last = __CTOR_LIST__ + 1;
  // the linker ends the list with a 0
  while (*last != nullptr) ++last;
  for (PROCEDURE* p = last - 1; p > __CTOR_LIST__; --p) (*p)();
}

}  // extern "C"
