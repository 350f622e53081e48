// wc: counts the lines, words and bytes of each file named on its command line ("-" is
// standard input), or of standard input when none is named, with a total for more than one.
// A file that cannot be opened is named on standard error, and the exit code is then 1;
// any other failure is a run-time error with its report.
#include "wc.h"

static TEXTREC file;

// Gives false, with a line on standard error, when the file cannot be opened.
static bool count_file(const SHORTSTRING* name, COUNTS* counts) {
  SHORTSTRING open_name;
  bool is_standard = name->len == 1 && name->text[0] == '-';
  // the empty name is standard input
  ss_clear(&open_name);
  if (!is_standard) open_name = *name;
  ASSIGN(&file, &open_name);
  RESET_TEXT(&file);
  uint16_t number = IORESULT();
  if (number != 0) {
    TEXTREC* err = GET_ERROUTPUT();
    SHORTSTRING text;
    ss_assign_cstr(&text, "wc: ");
    WRITE_TEXT_STRING(0, err, &text);
    WRITE_TEXT_STRING(0, err, name);
    ss_assign_cstr(&text, ": cannot open it, error ");
    WRITE_TEXT_STRING(0, err, &text);
    WRITE_TEXT_UINT(0, err, number);
    WRITE_LINE_END(err);
    IOCHECK();
    return false;
  }
  count_stream(&file, counts);
  CLOSE_TEXT(&file);
  IOCHECK();
  return true;
}

int main() {
  INITIALIZEMODULES();
  SHORTSTRING name;
  COUNTS total = {0, 0, 0};
  int32_t files = PARAMCOUNT();
  if (files == 0) {
    COUNTS counts = {0, 0, 0};
    count_stream(GET_INPUT(), &counts);
    ss_clear(&name);
    write_counts(&counts, &name);
  }
  bool all_opened = true;
  for (int32_t i = 1; i <= files; ++i) {
    PARAMSTR(i, &name);
    COUNTS counts = {0, 0, 0};
    if (!count_file(&name, &counts)) {
      all_opened = false;
      continue;
    }
    write_counts(&counts, &name);
    add_counts(&total, &counts);
  }
  if (files > 1) {
    ss_assign_cstr(&name, "total");
    write_counts(&total, &name);
  }
  if (!all_opened) HALT(1);
  DO_EXIT();
}
