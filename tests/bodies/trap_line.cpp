// Fault body: a trap alone on its line, the first instruction of that line, ends in run-time
// error 216, and the report's line for it names this line, not the one before.
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  __builtin_trap();  // faults here
  DO_EXIT();
}
