// Fault body: an x87 underflow, unmasked in the control word (0x1332 masks it), ends in
// run-time error 206. The product fits the unit's extended precision; storing it as a double
// underflows, and the next waiting instruction raises the pending exception.
#include "tests/bodies/fpu_setup.h"

int main() {
  INITIALIZEMODULES();
  show_fpu_setup();
  const uint16_t underflow_unmasked = 0x1332 & ~0x10;
  volatile double tiny = 1e-300, product = 1;
  __asm__ volatile("fldcw %2\n\tfldl %1\n\tfmul %%st(0), %%st(0)\n\tfstpl %0\n\tfwait"
                   : "=m"(product)
                   : "m"(tiny), "m"(underflow_unmasked));
  DO_EXIT();
}
