// Fault body: text left in OUTPUT without a line end, then a recursion without end: the stack
// overflow's report of 257 backtrace lines must follow the text and keep its bytes together.
#include "core/system.h"
#include "tests/bodies/endless_recursion.h"
#include "textio/textrec.h"

int main() {
  INITIALIZEMODULES();
  SHORTSTRING text;
  ss_assign_cstr(&text, "caso? ");
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  deeper(0);
  DO_EXIT();
}
