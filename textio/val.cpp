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
  while (position <= len && (s->text[position - 1] == ' ' || s->text[position - 1] == '\t'))
    ++position;
  if (position <= len) {
    if (s->text[position - 1] == '+') {
      ++position;
    } else if (s->text[position - 1] == '-') {
      *negative = true;
      ++position;
    }
  }
  // No prefix begins with a digit from 1 to 9: most texts never look at the table.
  const bool digit_first =
      position <= len && s->text[position - 1] >= '1' && s->text[position - 1] <= '9';
  if (!digit_first) {
    for (const RadixPrefix& prefix : RADIX_PREFIXES) {
      if (has_prefix_at(s, position, prefix)) {
        *radix = prefix.radix;
        position += prefix.length;
        break;
      }
    }
  }
  // leading zeros, but never the last character: "0" and "$0" keep a digit
  while (position < len && s->text[position - 1] == '0') ++position;
  return position;
}

// The value of each byte as a digit in any radix up to 16; 16 for a byte that is none.
struct DigitValues {
  uint8_t of[256];
  constexpr DigitValues() : of() {
    for (int c = 0; c < 256; ++c) of[c] = 16;
    for (int c = '0'; c <= '9'; ++c) of[c] = (uint8_t)(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) of[c] = (uint8_t)(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) of[c] = (uint8_t)(c - 'a' + 10);
  }
};
static constexpr DigitValues DIGIT_VALUES;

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
  // magnitude * radix + digit stays within limit while magnitude is below limit / radix, or
  // equal to it with a digit of at most limit % radix: one division per text, none per digit
  const uint32_t cutoff = limit / (uint32_t)radix;
  const uint32_t last_digit = limit % (uint32_t)radix;
  uint32_t magnitude = 0;
  for (; position <= len; ++position) {
    uint32_t digit = DIGIT_VALUES.of[(uint8_t)s->text[position - 1]];
    if (digit >= (uint32_t)radix || magnitude > cutoff ||
        (magnitude == cutoff && digit > last_digit)) {
      *error = position;
      return 0;
    }
    magnitude = magnitude * (uint32_t)radix + digit;
  }
  *error = 0;
  return (int32_t)(negative ? 0u - magnitude : magnitude);
}
