// Fault body: an x87 precision fault, unmasked in the control word (0x1332 masks it), ends in
// run-time error 207. A third cannot be held exactly; the store after the division, the next
// waiting instruction, raises the pending exception.
#include "tests/bodies/fpu_setup.h"

int main() {
  INITIALIZEMODULES();
  show_fpu_setup();
  const uint16_t precision_unmasked = 0x1332 & ~0x20;
  volatile double one = 1, three = 3, third = 0;
  __asm__ volatile("fldcw %3\n\tfldl %1\n\tfdivl %2\n\tfstpl %0\n\tfwait"
                   : "=m"(third)
                   : "m"(one), "m"(three), "m"(precision_unmasked));
  DO_EXIT();
}
