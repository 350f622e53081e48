// Fault body: a routine with a frame of 16 KiB calls itself without end. Each frame is over a
// page, so on Windows the compiler's stack probe touches its pages in order, and the overflow
// still ends in run-time error 202; a first frame of 64 KiB shows that a big frame works.
#include "core/system.h"

static volatile bool without_end = true;  // read at each call: no compiler sees the end

// Written from its top down, a page at a time, as the probe touches it on Windows.
__attribute__((noinline)) static int32_t big(int32_t depth) {
  volatile uint8_t frame[16384];
  for (int32_t i = sizeof frame - 1; i >= 0; i -= 4096) frame[i] = static_cast<uint8_t>(depth);
  if (!without_end) return frame[0];
  return big(depth + 1) + frame[sizeof frame - 1];
}

__attribute__((noinline)) static uint32_t sum_of_a_big_frame() {
  volatile uint8_t frame[65536];
  for (int32_t i = sizeof frame - 1; i >= 0; --i) frame[i] = static_cast<uint8_t>(i);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < sizeof frame; ++i) sum += frame[i];
  return sum;
}

int main() {
  INITIALIZEMODULES();
  SHORTSTRING text;
  ss_assign_cstr(&text, "sum of a 64 KiB frame: ");
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  WRITE_TEXT_UINT(0, GET_OUTPUT(), sum_of_a_big_frame());
  WRITE_LINE_END(GET_OUTPUT());
  IOCHECK();
  FLUSH(GET_OUTPUT());  // out before the report, on a pipe too
  IOCHECK();
  big(0);
  DO_EXIT();
}
