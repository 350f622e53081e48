// Fault body: INTO with the overflow flag set ends in run-time error 215. INTO is a trap:
// the thread goes on after it, and that is the address the report names.
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  __asm__ volatile("movl $0x7FFFFFFF, %%eax\n\taddl $1, %%eax\n\tinto" : : : "eax", "cc");
  DO_EXIT();
}
