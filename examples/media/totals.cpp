// The totals: the sum with its overflow, the mean, and the lines that show them.
#include "media.h"

void add_number(TOTALS* totals, int32_t value) {
  int32_t sum;
  // The new sum is formed aside, so a sum that overflows, such as 2147483647 + 1, reaches error
  // 215 with totals still unchanged.
  if (__builtin_add_overflow(totals->sum, value, &sum)) HANDLEERROR(215);
  totals->sum = sum;
  totals->count += 1;
}

int32_t mean(const TOTALS* totals) {
  // Integer division drops the fraction: a sum of -7 over 2 numbers gives -3.
  int32_t quotient = totals->sum / totals->count;
  return quotient;
}

void write_line(TEXTREC* out, const char* text) {
  SHORTSTRING s;
  ss_assign_cstr(&s, text);
  WRITE_TEXT_STRING(0, out, &s);
  IOCHECK();
  WRITE_LINE_END(out);
  IOCHECK();
}

void write_number_line(TEXTREC* out, const char* text, int32_t value) {
  SHORTSTRING s;
  ss_assign_cstr(&s, text);
  WRITE_TEXT_STRING(0, out, &s);
  IOCHECK();
  WRITE_TEXT_SINT(0, out, value);
  IOCHECK();
  WRITE_LINE_END(out);
  IOCHECK();
}

void write_totals(const TOTALS* totals) {
  TEXTREC* out = GET_OUTPUT();
  write_number_line(out, "Conteggio:  ", totals->count);
  write_number_line(out, "Somma:  ", totals->sum);
  // The mean is worked out only here, so with no numbers the count and the sum are written before
  // the division fails.
  write_number_line(out, "Media:  ", mean(totals));
}
