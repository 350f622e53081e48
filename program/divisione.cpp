#include "program/dialogue.h"  // the division dialogue: the body of the program
int32_t N, D, QUOZIENTE, RESTO;
int main() {
  INITIALIZEMODULES();
  // ask for the dividend, then the divisor; each read skips the rest of its line
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &DIVIDEND_PROMPT); IOCHECK(); WRITE_LINE_END(GET_OUTPUT()); IOCHECK();
  READ_TEXT_SINT(GET_INPUT(), &N); IOCHECK(); READLN_END(GET_INPUT()); IOCHECK();
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &DIVISOR_PROMPT); IOCHECK(); WRITE_LINE_END(GET_OUTPUT()); IOCHECK();
  READ_TEXT_SINT(GET_INPUT(), &D); IOCHECK(); READLN_END(GET_INPUT()); IOCHECK();
  // two divisions of their own: a zero divisor faults at the quotient's
  // (the remainder's never runs then)
  QUOZIENTE = N / D;
  RESTO = N % D;
  // the result line, then one more line end before the end
  //
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &QUOTIENT_TEXT); IOCHECK(); WRITE_TEXT_SINT(0, GET_OUTPUT(), QUOZIENTE); IOCHECK(); WRITE_TEXT_STRING(0, GET_OUTPUT(), &REMAINDER_TEXT); IOCHECK(); WRITE_TEXT_SINT(0, GET_OUTPUT(), RESTO); IOCHECK(); WRITE_LINE_END(GET_OUTPUT()); IOCHECK();
  READLN_END(GET_INPUT()); IOCHECK();
  DO_EXIT();
}
