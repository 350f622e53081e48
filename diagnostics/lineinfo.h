// Source-line backtraces: function, line and file of a code address, read from the stabs
// of the program's own executable file (or of the debug file it links to).
#pragma once

#include <stdint.h>

#include "textio/shortstring.h"

extern "C" {

void LINEINFO_INIT(void);   // installs STABBACKTRACESTR as the backtrace hook
void LINEINFO_FINAL(void);  // closes the program file if a lookup left it open

void STABBACKTRACESTR(void* address, SHORTSTRING* line);

}  // extern "C"
