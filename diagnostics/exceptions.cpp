// Processor exceptions as run-time errors (for now only the set-up entry points).
#include "diagnostics/exceptions.h"

uint32_t _SS;
void INSTALL_EXCEPTION_HANDLERS(void) {}
void REMOVE_EXCEPTION_HANDLERS(void) {}
void SYSRESETFPU(void) {}
void SYSINITFPU(void) {}
void SYSINITCPU(void) {}
