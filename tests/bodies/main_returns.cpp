// Body that returns from main: the program ends through the exit sequence, which writes out
// the line left in OUTPUT, with exit code 0 and no report.
#include "core/system.h"
#include "textio/textrec.h"

int main() {
  INITIALIZEMODULES();
  SHORTSTRING text;
  ss_assign_cstr(&text, "main returns");
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  WRITE_LINE_END(GET_OUTPUT());
  return 0;
}
