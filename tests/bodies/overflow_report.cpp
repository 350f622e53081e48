// Fault body: text left in OUTPUT without a line end, then a recursion without end: the stack
// overflow's report of 257 backtrace lines must follow the text and keep its bytes together.
#include "core/system.h"
#include "textio/textrec.h"

static volatile bool without_end = true;

__attribute__((noinline)) static int32_t deeper(int32_t depth) {
  volatile uint8_t frame[64];
  frame[depth % sizeof frame] = static_cast<uint8_t>(depth);
  if (!without_end) return frame[0];
  return deeper(depth + 1) + frame[0];
}

int main() {
  INITIALIZEMODULES();
  SHORTSTRING text;
  ss_assign_cstr(&text, "caso? ");
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  deeper(0);
  DO_EXIT();
}
