// Source-line backtraces (for now the plain line until the stabs reader lands).
#include "diagnostics/lineinfo.h"

#include "program/system.h"

void LINEINFO_INIT(void) { BACKTRACESTRFUNC = SYSBACKTRACESTR; }
void LINEINFO_FINAL(void) {}
void STABBACKTRACESTR(void* address, SHORTSTRING* line) { SYSBACKTRACESTR(address, line); }
