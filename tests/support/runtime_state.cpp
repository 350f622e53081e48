// Test support: the reset of the run-time's global state and the call in the manner of the
// entry (see runtime_state.h).
#include "tests/support/runtime_state.h"

#include "core/system.h"
#include "diagnostics/lineinfo.h"
#include "tests/support/fake_platform.h"
#include "textio/textrec.h"

namespace runtime_state {

PROCEDURE static_constructor = nullptr;

// The module table as the build made it; tests may put their own routines into it.
static const INITFINALTABLE BUILT_TABLE = INITFINAL;

void reset() {
  fake::reset();
  INOUTRES = 0;
  ERRNO = 0;
  operatingsystem_result = 0;
  ERRORCODE = 0;
  ERRORADDR = nullptr;
  ERRORBASE = nullptr;
  ERRORFAULT = false;
  BACKTRACEEXACT = false;
  EXITPROC = nullptr;
  ERRORPROC = nullptr;
  STATICDESTRUCTORS = nullptr;
  static_constructor = nullptr;
  BACKTRACESTRFUNC = SYSBACKTRACESTR;
  BACKTRACENEXTFUNC = nullptr;
  INITFINAL = BUILT_TABLE;
  INITFINAL.initialized = 0;
  ENTRYINFO.final_exit = nullptr;
  ENTRYINFO.initfinal_table = &INITFINAL;  // as the entry hands it over
  // a lookup that ended in a run-time error leaves the file record as it was
  __builtin_memset(&E, 0, sizeof E);
  STABERR = false;
  SYSINITSTDIO();
}

void call_as_body(void (*body)()) {
  // 12 bytes and the saved frame pointer keep the stack 16-byte aligned at the call
  __asm__ volatile(
      "subl $12, %%esp\n\t"
      "pushl %%ebp\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "call *%0\n\t"
      "popl %%ebp\n\t"
      "addl $12, %%esp"
      :
      : "r"(body)
      : "eax", "ecx", "edx", "memory", "cc");
}

}  // namespace runtime_state

// The hosted build has no constructor list of its own to walk: a test names one routine.
extern "C" void RUNCONSTRUCTORS(void) {
  if (runtime_state::static_constructor != nullptr) runtime_state::static_constructor();
}
