// wc: the counting of one stream and the line of its counts.
#include "wc.h"

// The range runs from tab to carriage return, codes 9 to 13; bytes above 127 fall outside it
// whether char is signed or not.
static bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void count_stream(TEXTREC* in, COUNTS* counts) {
  bool in_word = false;
  while (!EOF_TEXT(in)) {
    IOCHECK();
    char c;
    READ_TEXT_CHAR(in, &c);
    IOCHECK();
    ++counts->bytes;
    if (c == '\n') ++counts->lines;
    // A word is counted at its first byte, and white space only ends it: "ab  c" and a line feed
    // give 1 line, 2 words and 6 bytes.
    if (is_white(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++counts->words;
    }
  }
  // the test that ended the loop may have failed to read
  IOCHECK();
}

void add_counts(COUNTS* total, const COUNTS* counts) {
  // These sums are unsigned and wrap past 4294967295 without an error.
  total->lines += counts->lines;
  total->words += counts->words;
  total->bytes += counts->bytes;
}

void write_counts(const COUNTS* counts, const SHORTSTRING* name) {
  TEXTREC* out = GET_OUTPUT();
  SHORTSTRING blank;
  ss_assign_cstr(&blank, " ");
  WRITE_TEXT_UINT(7, out, counts->lines);
  IOCHECK();
  WRITE_TEXT_STRING(0, out, &blank);
  IOCHECK();
  WRITE_TEXT_UINT(7, out, counts->words);
  IOCHECK();
  WRITE_TEXT_STRING(0, out, &blank);
  IOCHECK();
  WRITE_TEXT_UINT(7, out, counts->bytes);
  IOCHECK();
  // An empty name also drops the blank before it.
  if (name->len > 0) {
    WRITE_TEXT_STRING(0, out, &blank);
    IOCHECK();
    WRITE_TEXT_STRING(0, out, name);
    IOCHECK();
  }
  WRITE_LINE_END(out);
  IOCHECK();
}
