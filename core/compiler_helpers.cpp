// The helpers the compiler calls on its own on these targets: block moves and fills, and
// MinGW's __main, which GCC calls at the start of main to run constructors (there are none).
// Only the two programs link this file; the hosted build takes them from libc.
#include <stddef.h>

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

void __main(void) {}

}  // extern "C"
