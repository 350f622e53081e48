// Character and hexadecimal output, through the string writer and its mode rules.
#include "textio/textrec.h"

void WRITE_TEXT_CHAR(int32_t width, TEXTREC* t, char c) {
  SHORTSTRING s;
  s.len = 1;
  s.text[0] = c;
  WRITE_TEXT_STRING(width, t, &s);
}

void WRITE_TEXT_HEX(int32_t width, TEXTREC* t, uint32_t value, int32_t digits) {
  if (INOUTRES != 0) return;
  static const char DIGITS[] = "0123456789ABCDEF";
  if (digits > 8) digits = 8;
  int32_t needed = 1;
  while (needed < 8 && (value >> (4 * needed)) != 0) ++needed;
  // A minimum that never cuts: 0x1F with digits 4 gives 001F, while 0x12345 with digits 2 keeps
  // its five digits. Zero still gives one digit, because needed starts at 1.
  if (needed < digits) needed = digits;
  SHORTSTRING s;
  s.len = (uint8_t)needed;
  for (int32_t i = needed - 1; i >= 0; --i, value >>= 4) s.text[i] = DIGITS[value & 0xF];
  WRITE_TEXT_STRING(width, t, &s);
}
