// Reading the numbers: one a line, the rest of each line discarded.
#include "media.h"

// Gives true when the current line holds more than blanks; the blanks are passed over.
bool line_holds_number(TEXTREC* in) {
  for (;;) {
    bool readable = CHECKREAD(in);
    IOCHECK();
    if (!readable || in->buf_pos >= in->buf_end) return false;  // the end of input
    uint8_t c = in->buf_ptr[in->buf_pos];
    if (c != ' ' && c != '\t') return c != '\r' && c != '\n' && c != CTRLZ;
    ++in->buf_pos;
  }
}

int32_t read_number(TEXTREC* in) {
  int32_t value = 0;
  READ_TEXT_SINT(in, &value);
  IOCHECK();
  READLN_END(in);
  IOCHECK();
  return value;
}

void read_numbers(TOTALS* totals) {
  TEXTREC* in = GET_INPUT();
  while (line_holds_number(in)) {
    int32_t value = read_number(in);
    add_number(totals, value);
  }
}
