// Fault body: an x87 division by zero, unmasked by the control word 0x1332, ends in run-time
// error 200. The exit procedure shows the unit as the resumption left it: reset.
#include "core/system.h"
#include "textio/textrec.h"

static void append_hex(SHORTSTRING* text, const char* label, uint32_t value) {
  SHORTSTRING digits;
  ss_append_cstr(text, label);
  HEXSTR(value, 4, &digits);
  ss_append_ss(text, &digits);
}

// Reads the unit only with instructions that raise no pending exception.
static void show_x87_unit() {
  uint16_t control, status;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  __asm__ volatile("fnstsw %0" : "=m"(status));
  SHORTSTRING text;
  ss_clear(&text);
  append_hex(&text, "x87 control word $", control & 0x1F3F);  // bit 6 is reserved, read as 1
  append_hex(&text, ", status word $", status);
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  WRITE_LINE_END(GET_OUTPUT());
}

int main() {
  INITIALIZEMODULES();
  EXITPROC = show_x87_unit;
  volatile double one = 1.0, zero = 0.0;
  volatile double quotient = one / zero;
  (void)quotient;
  DO_EXIT();
}
