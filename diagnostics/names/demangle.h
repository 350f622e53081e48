// The run-time's demangler: the names that GCC, clang and MinGW give C++ functions and objects
// (the Itanium C++ ABI's mangling), as c++filt and addr2line -C print them.
#pragma once

#include <stdint.h>

#include "textio/shortstring.h"

extern "C" {

// What a demangled text longer than its room ends with, in the room's last characters.
extern const char DEMANGLE_CUT_MARK[4];  // "..."

// Writes the text of the count bytes at name to out, at most room characters, and gives its
// length. A mangled name ("_Z...", with clone suffixes such as ".isra.0") becomes what c++filt
// prints; any other name, and one that is not well formed, is copied as it is. A text longer
// than room keeps its first room - 3 characters and ends in DEMANGLE_CUT_MARK.
// Nothing is allocated: the tree of a name lives in a static pool of 1,400 nodes, 12 KiB of
// static memory in all, touched only by a mangled name. A name longer than DEMANGLE_MAX_NAME
// bytes, or one that needs more nodes, nesting deeper than DEMANGLE_MAX_DEPTH or more than 256
// substitutions, is copied as it is. The stack stays within 5 KiB (GCC 12, -O2, i386: 3.4 KiB
// at most over 71,000 names of real programs, 5.0 KiB for names built to nest deepest);
// printing stops at room characters or after DEMANGLE_MAX_STEPS steps, where the text is cut.
int32_t DEMANGLE(const char* name, int32_t count, char* out, int32_t room);

// Appends the text of the name to line as DEMANGLE gives it, in the room the line has left.
void DEMANGLE_APPEND(SHORTSTRING* line, const char* name, int32_t count);

const int32_t DEMANGLE_MAX_NAME = 1024;
const int32_t DEMANGLE_MAX_DEPTH = 40;        // of the reading: types in types, names in names
const int32_t DEMANGLE_MAX_PRINT_DEPTH = 48;  // of the printing
const int32_t DEMANGLE_MAX_STEPS = 16384;

}  // extern "C"
