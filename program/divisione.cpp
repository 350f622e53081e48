#include "program/dialogue.h"  // the division dialogue: the body of the program
int32_t N, D, QUOZIENTE, RESTO;
int main() {
  INITIALIZEMODULES();
  // each statement fetches its stream once; each read skips the rest of its line
  { TEXTREC* out = GET_OUTPUT(); WRITE_TEXT_STRING(0, out, &DIVIDEND_PROMPT); IOCHECK(); WRITE_LINE_END(out); IOCHECK(); }
  { TEXTREC* in = GET_INPUT(); READ_TEXT_SINT(in, &N); IOCHECK(); READLN_END(in); IOCHECK(); }
  { TEXTREC* out = GET_OUTPUT(); WRITE_TEXT_STRING(0, out, &DIVISOR_PROMPT); IOCHECK(); WRITE_LINE_END(out); IOCHECK(); }
  { TEXTREC* in = GET_INPUT(); READ_TEXT_SINT(in, &D); IOCHECK(); READLN_END(in); IOCHECK(); }
  // two divisions of their own: a zero divisor faults at the quotient's
  // (the remainder's never runs then)
  QUOZIENTE = N / D;
  RESTO = N % D;
  // the result line on one line of output,
  // then one more line end before the end
  { TEXTREC* out = GET_OUTPUT(); WRITE_TEXT_STRING(0, out, &QUOTIENT_TEXT); IOCHECK(); WRITE_TEXT_SINT(0, out, QUOZIENTE); IOCHECK(); WRITE_TEXT_STRING(0, out, &REMAINDER_TEXT); IOCHECK(); WRITE_TEXT_SINT(0, out, RESTO); IOCHECK(); WRITE_LINE_END(out); IOCHECK(); }
  READLN_END(GET_INPUT()); IOCHECK();
  DO_EXIT();
}
