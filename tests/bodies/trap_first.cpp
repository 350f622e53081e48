// Fault body: a trap at the first instruction of a function ends in run-time error 216, and
// the report's line for it names that function and its opening line.
#include "core/system.h"

// No prologue: the trap is the function's first instruction.
extern "C" __attribute__((naked)) void trap_first() { __asm__("ud2"); }  // faults here

int main() {
  INITIALIZEMODULES();
  trap_first();
  DO_EXIT();
}
