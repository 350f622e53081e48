// media: reads integers, one a line, until an empty line, and writes their count, their sum
// and their mean. Every failure is a run-time error with its report.
#include "media.h"

int main() {
  INITIALIZEMODULES();
  write_line(GET_OUTPUT(), "Numeri interi, uno per riga; una riga vuota per finire:");
  TOTALS totals = {0, 0};
  read_numbers(&totals);
  write_totals(&totals);
  DO_EXIT();
}
