// Character and line input: one byte, the rest of a line, and the end-of-file and end-of-line
// tests, with Ctrl-Z as end of input as the integer reader has it.
#include "textio/textrec.h"

static bool buffer_empty(const TEXTREC* t) { return t->buf_pos >= t->buf_end; }

static uint8_t current_byte(const TEXTREC* t) { return t->buf_ptr[t->buf_pos]; }

// Gives true at end of input or at a Ctrl-Z that ends it; CHECKREAD has refilled an empty buffer.
static bool at_end(const TEXTREC* t) {
  return buffer_empty(t) || (CTRLZMARKSEOF && current_byte(t) == CTRLZ);
}

// No refill after the byte is taken: on a console the next line is awaited only when the
// program asks for more.
void READ_TEXT_CHAR(TEXTREC* t, char* c) {
  *c = (char)CTRLZ;
  if (!CHECKREAD(t) || at_end(t)) return;
  *c = (char)current_byte(t);
  ++t->buf_pos;
}

// A byte that empties the buffer is followed by a refill: the line may go on in the next one.
void READ_TEXT_LINE(TEXTREC* t, SHORTSTRING* s) {
  ss_clear(s);
  if (!CHECKREAD(t)) return;
  // bounded by the string's 255 bytes; a refill that brings nothing or fails ends the line
  while (!at_end(t) && s->len < SHORTSTRING_MAX) {
    uint8_t c = current_byte(t);
    if (c == '\r' || c == '\n') return;
    s->text[s->len++] = (char)c;
    ++t->buf_pos;
    if (buffer_empty(t) && s->len < SHORTSTRING_MAX) t->inout_func(t);
  }
}

bool EOF_TEXT(TEXTREC* t) { return !CHECKREAD(t) || at_end(t); }

bool EOLN_TEXT(TEXTREC* t) {
  if (!CHECKREAD(t) || at_end(t)) return true;
  uint8_t c = current_byte(t);
  return c == '\r' || c == '\n';
}
