// Fault body: an x87 division by zero, unmasked by the control word 0x1332, ends in run-time
// error 200. The exit procedure shows the unit as the resumption left it: reset.
#include "tests/bodies/fpu_setup.h"

static void show_x87_unit() {
  uint16_t status;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  SHORTSTRING text;
  ss_clear(&text);
  append_hex(&text, "x87 control word $", x87_control_word(), 4);
  append_hex(&text, ", status word $", status, 4);
  write_line(&text);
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
