// Fault body: an x87 division by zero, unmasked by the control word 0x1332, ends in run-time
// error 200. The exit procedure shows the unit as the resumption left it: reset.
#include "tests/bodies/fpu_setup.h"

static void show_x87_unit() {
  uint16_t status;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  show_control_word_and(", status word $", status, 4);
}

int main() {
  INITIALIZEMODULES();
  show_fpu_setup();
  EXITPROC = show_x87_unit;
  volatile double one = 1.0, zero = 0.0;
  volatile double quotient = one / zero;
  (void)quotient;
  DO_EXIT();
}
