// Linux i386 stand-in for the Windows services: the program's full name as Windows gives it,
// composed in a buffer of a fixed size that nothing from outside can pass over. Header only:
// the hosted tests use it.
#pragma once

#include <stdint.h>

namespace linux_i386 {

// Makes the program's full name in buffer (size bytes) from the name it was started under:
// an absolute one as it is, a relative one after the current directory that getcwd has put
// at the buffer's start, got being getcwd's result (the directory's length with its NUL, or
// -errno). Gives the name's length, or -1 when the directory is no full one or the name does
// not fit with its NUL.
inline int32_t full_start_name(char* buffer, uint32_t size, int32_t got, const char* start_name) {
  const int32_t room = static_cast<int32_t>(size) - 1;  // characters before the NUL
  int32_t length = 0;
  if (start_name[0] != '/') {
    if (got < 2 || got > room + 1 || buffer[0] != '/') return -1;
    length = got - 1;
    if (buffer[length - 1] != '/') {
      if (length == room) return -1;
      buffer[length++] = '/';
    }
  }
  // the kernel ends the name with a NUL; the buffer's room ends the copy first
  for (const char* c = start_name; *c != 0; ++c) {
    if (length == room) return -1;
    buffer[length++] = *c;
  }
  buffer[length] = 0;
  return length;
}

}  // namespace linux_i386
