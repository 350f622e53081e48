// Fault body: with the filter removed, INTO with the overflow flag set is the platform's to
// handle, and the process ends as a crash does. A trap does not recur by itself: the
// platform must raise it again from the INTO for the process to end.
#include "core/exceptions.h"
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  REMOVE_EXCEPTION_HANDLERS();
  __asm__ volatile("movl $0x7FFFFFFF, %%eax\n\taddl $1, %%eax\n\tinto" : : : "eax", "cc");
  DO_EXIT();
}
