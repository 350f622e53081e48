// Fault body: with the filter removed, an INT3 is the platform's to handle, and the process
// ends as a crash does (a trap, unlike a fault, does not recur by itself).
#include "core/exceptions.h"
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  REMOVE_EXCEPTION_HANDLERS();
  __asm__ volatile("int3");
  DO_EXIT();
}
