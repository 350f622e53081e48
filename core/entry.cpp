// EXE_ENTRY: installs the exception filter, records the stack segment and calls the body
// with the frame link cleared.
#include "core/exceptions.h"
#include "core/system.h"

bool ISCONSOLE = false;
ENTRYINFORMATION ENTRYINFO;

void EXE_ENTRY(const ENTRYINFORMATION* info) {
  ENTRYINFO = *info;
  INSTALL_EXCEPTION_HANDLERS();
  uint32_t ss = 0;
  __asm__ volatile("movw %%ss, %w0" : "+r"(ss));
  _SS = ss;
  // With the frame pointer cleared, the body's frame holds a null caller link, and every
  // walk of the frame chain ends there.
  __asm__ volatile("xorl %%ebp, %%ebp\n\tcall *%0" : : "r"(ENTRYINFO.pmain) : "memory");
  __builtin_unreachable();
}
