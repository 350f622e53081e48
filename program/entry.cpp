// The process entry: mainCRTStartup hands the module table and the body to EXE_ENTRY.
#include "core/system.h"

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

// Linux enters here with the stack 16-byte aligned and no return address, Windows with a
// return address: realign for both.
__attribute__((force_align_arg_pointer)) void mainCRTStartup(void) {
  ISCONSOLE = true;
  SETUPENTRYINFORMATION();
  EXE_ENTRY(&entry_record);
}
