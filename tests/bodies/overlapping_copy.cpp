// Body: moves within one buffer, as a program's own code makes them, each overlapping the
// bytes it copies from: up by two (copied from the end back) and down by two. The compiler
// calls memmove for a move whose size it does not know. Each line shows a buffer after its
// move; the body ends normally.
#include "core/system.h"
#include "textio/textrec.h"

static void show(const char* bytes) {
  SHORTSTRING text;
  ss_clear(&text);
  ss_append_cstr(&text, bytes);
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  WRITE_LINE_END(GET_OUTPUT());
}

int main() {
  INITIALIZEMODULES();
  volatile uint32_t count = 7;  // no compiler sees the size
  char up[] = "abcdefghij";
  __builtin_memmove(up + 2, up, count);
  show(up);
  char down[] = "abcdefghij";
  __builtin_memmove(down, down + 2, count);
  show(down);
  DO_EXIT();
}
