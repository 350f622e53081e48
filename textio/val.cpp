// The integer grammar of the text layer: blanks, a sign, a radix prefix, then digits of
// that radix up to a limit, converted without ever wrapping around.
#include "textio/textrec.h"

struct RadixPrefix {
  const char* text;
  int32_t length;
  int32_t radix;
};

// "0x" first: a lone "0" is a digit, not a prefix.
static const RadixPrefix RADIX_PREFIXES[] = {
    {"0x", 2, 16}, {"0X", 2, 16}, {"$", 1, 16}, {"x", 1, 16},
    {"X", 1, 16},  {"%", 1, 2},   {"&", 1, 8},
};

// Gives true when the text holds prefix at the 1-based position.
static bool has_prefix_at(const SHORTSTRING* s, int32_t position, const RadixPrefix& prefix) {
  if (position - 1 + prefix.length > s->len) return false;
  for (int32_t i = 0; i < prefix.length; ++i)
    if (s->text[position - 1 + i] != prefix.text[i]) return false;
  return true;
}

int32_t INITVAL(const SHORTSTRING* s, bool* negative, int32_t* radix) {
  *negative = false;
  *radix = 10;
  int32_t position = 1;
  const int32_t len = s->len;
  while (position <= len && (s->text[position - 1] == ' ' || s->text[position - 1] == '\t')) ++position;
  if (position <= len) {
    if (s->text[position - 1] == '+') {
      ++position;
    } else if (s->text[position - 1] == '-') {
      *negative = true;
      ++position;
    }
  }
  for (const RadixPrefix& prefix : RADIX_PREFIXES) {
    if (has_prefix_at(s, position, prefix)) {
      *radix = prefix.radix;
      position += prefix.length;
      break;
    }
  }
  // leading zeros, but never the last character: "0" and "$0" keep a digit
  while (position < len && s->text[position - 1] == '0') ++position;
  return position;
}

// Gives the value of a digit byte in any radix up to 16, or 16 for a byte that is none.
static int32_t digit_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 16;
}

// Decimal values are checked against the signed range; in radices 2, 8 and 16 the digits
// may fill all 32 bits, and their bit pattern is the value.
int32_t VAL_SINT(const SHORTSTRING* s, int32_t* error) {
  bool negative;
  int32_t radix;
  int32_t position = INITVAL(s, &negative, &radix);
  const int32_t len = s->len;
  *error = position;
  if (position > len) return 0;
  uint32_t limit = 0xFFFFFFFFu;
  if (radix == 10) limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint32_t magnitude = 0;
  for (; position <= len; ++position) {
    int32_t digit = digit_value((uint8_t)s->text[position - 1]);
    // magnitude * radix + digit <= limit, tested without computing the left side
    if (digit >= radix || magnitude > (limit - (uint32_t)digit) / (uint32_t)radix) {
      *error = position;
      return 0;
    }
    magnitude = magnitude * (uint32_t)radix + (uint32_t)digit;
  }
  *error = 0;
  return (int32_t)(negative ? 0u - magnitude : magnitude);
}
