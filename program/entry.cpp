// The process entry: mainCRTStartup hands the module table and the body to EXE_ENTRY,
// which installs the exception filter and calls the body with the frame link cleared.
#include "diagnostics/exceptions.h"
#include "program/system.h"

bool ISCONSOLE = false;
ENTRYINFORMATION ENTRYINFO;

// The entry point's own record, filled just before EXE_ENTRY copies it.
static ENTRYINFORMATION entry_record;

static void final_exit() {}

void SETUPENTRYINFORMATION(void) {
  entry_record.initfinal_table = &INITFINAL;
  entry_record.threadvar_tables = nullptr;
  entry_record.final_exit = final_exit;
  entry_record.pmain = reinterpret_cast<PROCEDURE>(&main);
  entry_record.plain_moves = false;
}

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

// Linux enters here with the stack 16-byte aligned and no return address, Windows with a
// return address: realign for both.
__attribute__((force_align_arg_pointer)) void mainCRTStartup(void) {
  ISCONSOLE = true;
  SETUPENTRYINFORMATION();
  EXE_ENTRY(&entry_record);
}
