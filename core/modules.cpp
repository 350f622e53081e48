// The module loop and the system module's initialisation, which prepares the processor,
// the standard streams and the pending I/O result before the body runs.
#include "core/exceptions.h"
#include "core/system.h"
#include "platform/platform.h"

static uint16_t CMDSHOW;     // the show-window value of the start-up information
static HANDLE MODULEHANDLE;  // the program's own module

void INITIALIZEMODULES(void) {
  INITFINALTABLE* table = ENTRYINFO.initfinal_table;
  for (int32_t i = 1; i <= table->count; ++i) {
    if (table->modules[i - 1].init != nullptr) table->modules[i - 1].init();
    // raised after the routine returns: a module whose start ended the program is not finalised
    table->initialized = i;
  }
  // the static objects, once the streams, the filter and the line information are there
  RUNCONSTRUCTORS();
}

void FINALIZEMODULES(void) {
  INITFINALTABLE* table = ENTRYINFO.initfinal_table;
  while (table->initialized > 0) {
    int32_t position = table->initialized;
    table->initialized = position - 1;
    if (table->modules[position - 1].final != nullptr) table->modules[position - 1].final();
  }
}

void SYSTEM_INIT(void) {
  STARTUPINFOA startup;
  __builtin_memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  CMDSHOW = startup.wShowWindow;
  SYSRESETFPU();
  SYSINITFPU();
  MODULEHANDLE = GetModuleHandleA(nullptr);
  // No heap: nothing in the run-time allocates. No language exceptions: no stacks to empty.
  SYSINITCPU();
  SYSINITSTDIO();
  // The command line is read only when a backtrace needs the program's own name.
  INOUTRES = 0;
  ERRNO = 0;
}
