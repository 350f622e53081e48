// Integer input: the refill of an input stream, the skipping of white space, the token of
// a number, and the discarding of the rest of a line, with Ctrl-Z as end of input.
#include "textio/textrec.h"

static bool buffer_empty(const TEXTREC* t) { return t->buf_pos >= t->buf_end; }

static uint8_t current_byte(const TEXTREC* t) { return t->buf_ptr[t->buf_pos]; }

// Gives true when the current byte is a Ctrl-Z that ends the input; the buffer is not empty.
static bool at_ctrlz(const TEXTREC* t) { return CTRLZMARKSEOF && current_byte(t) == CTRLZ; }

// Every control byte counts as white space, NUL and Ctrl-Z among them.
static bool is_white(uint8_t c) { return c <= ' '; }

static void refill(TEXTREC* t) { t->inout_func(t); }

void FILEREADFUNC(TEXTREC* t) {
  t->buf_end = DO_READ(t->handle, t->buf_ptr, t->buf_size);
  t->buf_pos = 0;
}

bool CHECKREAD(TEXTREC* t) {
  if (INOUTRES != 0) return false;
  switch (t->mode) {
    case MODE_INPUT:
      // a refill that brings nothing is end of input, which the readers handle
      if (buffer_empty(t)) refill(t);
      return true;
    case MODE_OUTPUT:
    case MODE_APPEND:
      INOUTRES = 104;
      return false;
    default:
      INOUTRES = 103;
      return false;
  }
}

// Refills at once when the last byte is handed out: on a console the next line is awaited
// here, so a number at the very end of the buffer goes on with what the next read brings.
bool NEXTCHAR(TEXTREC* t, SHORTSTRING* token, int32_t capacity) {
  if (buffer_empty(t) || at_ctrlz(t)) return false;
  if (token->len < capacity) token->text[token->len++] = (char)current_byte(t);
  ++t->buf_pos;
  if (buffer_empty(t)) refill(t);
  return true;
}

bool IGNORESPACES(TEXTREC* t) {
  if (buffer_empty(t) || at_ctrlz(t)) return false;
  SHORTSTRING scratch;
  ss_clear(&scratch);
  while (is_white(current_byte(t))) {
    NEXTCHAR(t, &scratch, SHORTSTRING_MAX);
    if (buffer_empty(t) || at_ctrlz(t)) break;
  }
  return true;
}

// The byte that ends the token stays unread; so do the bytes of a run beyond capacity.
void READNUMERIC(TEXTREC* t, SHORTSTRING* token, int32_t capacity) {
  while (NEXTCHAR(t, token, capacity)) {
    if (token->len >= capacity) return;
    if (buffer_empty(t) || is_white(current_byte(t))) return;
  }
}

// End of input and Ctrl-Z give 0 without a failure. A refill that fails inside the token
// leaves its number, unless the token collected so far is no number.
void READ_TEXT_SINT(TEXTREC* t, int32_t* value) {
  *value = 0;
  if (!CHECKREAD(t)) return;
  SHORTSTRING token;
  ss_clear(&token);
  if (IGNORESPACES(t)) {
    if (buffer_empty(t) || at_ctrlz(t)) return;
    READNUMERIC(t, &token, SHORTSTRING_MAX);
  }
  if (token.len == 0) return;
  int32_t error;
  *value = VAL_SINT(&token, &error);
  if (error != 0) INOUTRES = 106;
}

// LF, CR LF and a lone CR each end a line. The refill comes before the CR test, so a CR
// that ends one refill is matched with an LF that begins the next.
void READLN_END(TEXTREC* t) {
  if (!CHECKREAD(t)) return;
  if (buffer_empty(t)) {
    if (t->flush_func != nullptr) t->flush_func(t);
    return;
  }
  if (at_ctrlz(t)) return;
  for (;;) {
    uint8_t taken = current_byte(t);
    ++t->buf_pos;
    if (taken == '\n') return;
    if (buffer_empty(t)) {
      refill(t);
      if (buffer_empty(t)) {
        if (t->flush_func != nullptr) t->flush_func(t);
        return;
      }
    }
    if (at_ctrlz(t)) return;
    if (taken == '\r') {
      if (current_byte(t) == '\n') ++t->buf_pos;
      return;
    }
  }
}
