// The report of a run-time error, the stack dump with its guarded walk, the plain backtrace
// line, fixed-width hexadecimal, and the two cells of a frame.
#include <stdint.h>

#include "core/system.h"

// Callers the dump follows after its first line when the stream is no character device:
// it writes at most 257 lines there (MAX_FRAME_DUMP + 1 on a device).
static const int32_t MAX_FRAMES_NOT_DEVICE = 256;

// The guarded region: while the walk runs, the error entry jumps back into DUMP_STACK.
static void* guard_jump[5];  // what __builtin_setjmp keeps: frame, resumption label, stack
static bool guard_active = false;

// Writes the backtrace line of address, and the further lines the hook gives for it; the
// hook serves a fixed number of them. Inlined into both of its callers: the report of a
// failure inside the lookup shows no more frames than it did with one line per address.
__attribute__((always_inline)) static inline void write_backtrace_lines(TEXTREC* t, void* address,
                                                                        SHORTSTRING* line) {
  BACKTRACESTRFUNC(address, line);
  WRITE_TEXT_STRING(0, t, line);
  WRITE_LINE_END(t);
  while (BACKTRACENEXTFUNC != nullptr && BACKTRACENEXTFUNC(line)) {
    WRITE_TEXT_STRING(0, t, line);
    WRITE_LINE_END(t);
  }
}

static void write_text(TEXTREC* t, const char* text) {
  SHORTSTRING s;
  ss_assign_cstr(&s, text);
  WRITE_TEXT_STRING(0, t, &s);
}

void WRITE_ERROR_REPORT(void) {
  SHORTSTRING line;
  write_text(&STDOUT, "Runtime error ");
  WRITE_TEXT_UINT(0, &STDOUT, ERRORCODE);
  write_text(&STDOUT, " at $");
  HEXSTR((uint32_t)(uintptr_t)ERRORADDR, 8, &line);
  WRITE_TEXT_STRING(0, &STDOUT, &line);
  WRITE_LINE_END(&STDOUT);
  BACKTRACEEXACT = ERRORFAULT;
  write_backtrace_lines(&STDOUT, ERRORADDR, &line);
  BACKTRACEEXACT = false;
  // the dump starts with the caller's return address: the failure's own address is line 2
  DUMP_STACK(&STDOUT, ERRORBASE);
  WRITE_LINE_END(&STDOUT);
}

// Writes one line per return address of the chain that starts at frame, and stops at a
// null link, at a frame that does not lie above the one before, or at the line limit.
__attribute__((noinline)) static void walk_frames(TEXTREC* t, void* frame) {
  bool device = DO_ISDEVICE(t->handle);
  uintptr_t previous = (uintptr_t)frame - 1;
  int32_t count = 0;
  SHORTSTRING line;
  while ((uintptr_t)frame > previous) {
    void* address = GET_CALLER_ADDR(frame);
    void* caller = GET_CALLER_FRAME(frame);
    if (address == nullptr) return;
    write_backtrace_lines(t, address, &line);
    if (caller == nullptr) return;
    ++count;
    if (device && count > MAX_FRAME_DUMP) return;
    if (count > MAX_FRAMES_NOT_DEVICE) return;
    previous = (uintptr_t)frame;
    frame = caller;
  }
}

// A run-time error inside the walk (a damaged frame read, a failing backtrace line) comes
// back here through GUARD_HANDOFF and ends the dump silently. Kept out of line: the jump
// buffer holds this routine's own frame.
__attribute__((noinline)) void DUMP_STACK(TEXTREC* t, void* frame) {
  if (__builtin_setjmp(guard_jump) == 0) {
    guard_active = true;
    walk_frames(t, frame);
  }
  guard_active = false;
}

void GUARD_HANDOFF(void) {
  if (guard_active) __builtin_longjmp(guard_jump, 1);
}

void SYSBACKTRACESTR(void* address, SHORTSTRING* line) {
  SHORTSTRING digits;
  HEXSTR((uint32_t)(uintptr_t)address, 8, &digits);
  ss_assign_cstr(line, "  $");
  ss_append_ss(line, &digits);
}

void HEXSTR(uint32_t value, int32_t digits, SHORTSTRING* s) {
  static const char DIGITS[] = "0123456789ABCDEF";
  if (digits < 0) digits = 0;
  if (digits > SHORTSTRING_MAX) digits = SHORTSTRING_MAX;
  s->len = (uint8_t)digits;
  // digits beyond the eighth find the value shifted out: leading zeros
  for (int32_t i = digits - 1; i >= 0; --i) {
    s->text[i] = DIGITS[value & 0xF];
    value >>= 4;
  }
}

// A frame's first cell holds the caller's frame, the cell after it the return address.
void* GET_CALLER_ADDR(void* frame) {
  return frame == nullptr ? nullptr : static_cast<void**>(frame)[1];
}

void* GET_CALLER_FRAME(void* frame) {
  return frame == nullptr ? nullptr : static_cast<void**>(frame)[0];
}
