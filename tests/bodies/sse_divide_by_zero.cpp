// Fault body: an SSE division by zero, unmasked by MXCSR 0x1900, ends in run-time error 217:
// Windows reports every SSE fault as STATUS_FLOAT_MULTIPLE_TRAPS.
#include "tests/bodies/fpu_setup.h"

int main() {
  INITIALIZEMODULES();
  show_fpu_setup();
  volatile float one = 1.0f, zero = 0.0f, quotient = 0;
  // The compiler itself uses no SSE register, so none is clobbered.
  __asm__ volatile("movss %1, %%xmm0\n\tdivss %2, %%xmm0\n\tmovss %%xmm0, %0"
                   : "=m"(quotient)
                   : "m"(one), "m"(zero));
  DO_EXIT();
}
