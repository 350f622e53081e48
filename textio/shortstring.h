// Counted byte strings of at most 255 characters, the run-time's only string type.
// Every operation that adds to one cuts the text at 255 characters.
#pragma once

#include <stdint.h>

struct SHORTSTRING {
  uint8_t len;     // number of bytes in text
  char text[255];  // the bytes; no terminator is kept
};

const int32_t SHORTSTRING_MAX = 255;

inline void ss_clear(SHORTSTRING* s) { s->len = 0; }

// Appends count bytes, as many as fit.
inline void ss_append(SHORTSTRING* s, const char* bytes, int32_t count) {
  for (int32_t i = 0; i < count && s->len < SHORTSTRING_MAX; ++i) s->text[s->len++] = bytes[i];
}

// Appends a NUL-terminated text, as much as fits.
inline void ss_append_cstr(SHORTSTRING* s, const char* text) {
  while (*text != 0 && s->len < SHORTSTRING_MAX) s->text[s->len++] = *text++;
}

inline void ss_append_ss(SHORTSTRING* s, const SHORTSTRING* tail) {
  ss_append(s, tail->text, tail->len);
}

inline void ss_assign_cstr(SHORTSTRING* s, const char* text) {
  s->len = 0;
  ss_append_cstr(s, text);
}
