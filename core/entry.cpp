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
  // walk of the frame chain ends there. %esi keeps this routine's own frame pointer across
  // the call: the body preserves it, as every callee does.
  int32_t code;
  __asm__ volatile(
      "movl %%ebp, %%esi\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "call *%1\n\t"
      "movl %%esi, %%ebp"
      : "=a"(code)
      : "r"(ENTRYINFO.pmain)
      : "ecx", "edx", "esi", "memory", "cc");
  // A body that returns ends as a C program does: with its result as the exit code.
  HALT(code);
}
