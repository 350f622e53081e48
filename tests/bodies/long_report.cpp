// Fault body: text left in OUTPUT without a line end, then a division by zero forty calls deep:
// a report of some two thousand bytes, which must follow the text and keep its bytes together.
#include "core/system.h"
#include "textio/textrec.h"

static volatile int32_t zero = 0;

__attribute__((noinline)) static int32_t descend(int32_t depth) {
  if (depth == 0) return (depth + 7) / zero;
  return descend(depth - 1) + 1;
}

int main() {
  INITIALIZEMODULES();
  SHORTSTRING text;
  ss_assign_cstr(&text, "caso? ");
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  descend(40);
  DO_EXIT();
}
