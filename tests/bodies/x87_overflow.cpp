// Fault body: an x87 overflow, unmasked by the control word 0x1332, ends in run-time error
// 205. The product fits the unit's extended precision; storing it as a double overflows, and
// the next waiting instruction raises the pending exception.
#include "tests/bodies/fpu_setup.h"

int main() {
  INITIALIZEMODULES();
  show_fpu_setup();
  volatile double big = 1e308, product = 0;
  __asm__ volatile("fldl %1\n\tfmul %%st(0), %%st(0)\n\tfstpl %0\n\tfwait"
                   : "=m"(product)
                   : "m"(big));
  DO_EXIT();
}
