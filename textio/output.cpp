// Text output: strings and integers in a field width, line ends, flushing, and the
// 256-byte buffer with the hook that writes it out.
#include "textio/textrec.h"

// Gives true when the stream takes output now; otherwise leaves 105 (open for input) or
// 103 (not open) in INOUTRES, unless a number is pending already.
static bool output_ready(TEXTREC* t) {
  if (INOUTRES != 0) return false;
  if (t->mode == MODE_OUTPUT) return true;
  INOUTRES = t->mode == MODE_INPUT ? 105 : 103;
  return false;
}

// A request that exactly fills the buffer leaves it waiting: only a byte that finds the
// buffer full writes it out. The in/out hook empties the buffer even when it fails, so the
// loop always ends and the whole request is always taken.
void WRITE_BUFFER(TEXTREC* t, const void* bytes, int32_t count) {
  const uint8_t* source = static_cast<const uint8_t*>(bytes);
  int32_t room = t->buf_size - t->buf_pos;
  while (count > room) {
    __builtin_memcpy(t->buf_ptr + t->buf_pos, source, room);
    source += room;
    count -= room;
    t->buf_pos += room;
    t->inout_func(t);
    room = t->buf_size - t->buf_pos;
  }
  __builtin_memcpy(t->buf_ptr + t->buf_pos, source, count);
  t->buf_pos += count;
}

// In pieces: since only a byte that finds the buffer full writes it out, a request cut in
// two goes out exactly as the whole would.
void WRITE_BLANKS(TEXTREC* t, int32_t count) {
  static const char BLANKS[] = "                                ";
  const int32_t piece = sizeof BLANKS - 1;
  for (; count > piece; count -= piece) WRITE_BUFFER(t, BLANKS, piece);
  WRITE_BUFFER(t, BLANKS, count);
}

// The text is never cut: a width at or below its length adds no blanks.
void WRITE_TEXT_STRING(int32_t width, TEXTREC* t, const SHORTSTRING* s) {
  if (!output_ready(t)) return;
  if (width > s->len) WRITE_BLANKS(t, width - s->len);
  WRITE_BUFFER(t, s->text, s->len);
}

void WRITE_TEXT_SINT(int32_t width, TEXTREC* t, int32_t value) {
  if (INOUTRES != 0) return;
  SHORTSTRING digits;
  INT_STR(value, &digits, SHORTSTRING_MAX);
  WRITE_TEXT_STRING(width, t, &digits);
}

void WRITE_TEXT_UINT(int32_t width, TEXTREC* t, uint32_t value) {
  if (INOUTRES != 0) return;
  SHORTSTRING digits;
  UINT_STR(value, &digits, SHORTSTRING_MAX);
  WRITE_TEXT_STRING(width, t, &digits);
}

void WRITE_LINE_END(TEXTREC* t) {
  if (!output_ready(t)) return;
  WRITE_BUFFER(t, t->line_end + 1, t->line_end[0]);
  if (t->flush_func != nullptr) t->flush_func(t);
}

// The in/out hook, not the flush hook: waiting bytes go out on a pipe or file as well.
void FLUSH(TEXTREC* t) {
  if (!output_ready(t)) return;
  t->inout_func(t);
}

// The bytes of a failed or short write are dropped: no retry, and the buffer is empty after.
void FILEWRITEFUNC(TEXTREC* t) {
  if (t->buf_pos == 0) return;
  int32_t written = DO_WRITE(t->handle, t->buf_ptr, t->buf_pos);
  // replaces the operating system's number that DO_WRITE may have left
  if (written != t->buf_pos) INOUTRES = 101;
  t->buf_pos = 0;
}

// Sets s to an optional minus sign and the decimal digits of magnitude, cut at capacity.
static void decimal_str(uint32_t magnitude, bool negative, SHORTSTRING* s, int32_t capacity) {
  char reversed[10];  // 4294967295 has ten digits
  int32_t count = 0;
  do {
    reversed[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (capacity > SHORTSTRING_MAX) capacity = SHORTSTRING_MAX;
  int32_t len = 0;
  if (negative && len < capacity) s->text[len++] = '-';
  while (count > 0 && len < capacity) s->text[len++] = reversed[--count];
  s->len = (uint8_t)len;
}

void INT_STR(int32_t value, SHORTSTRING* s, int32_t capacity) {
  // the magnitude as unsigned, so that -2147483648 needs no positive counterpart
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  decimal_str(magnitude, value < 0, s, capacity);
}

void UINT_STR(uint32_t value, SHORTSTRING* s, int32_t capacity) {
  decimal_str(value, false, s, capacity);
}
