// The fault bodies' recursion without end: it runs out of stack, and the stack overflow ends
// the program in run-time error 202.
#pragma once

#include <stdint.h>

static volatile bool without_end = true;  // read at each call: no compiler sees the end

// The frame's bytes are written, so that each call takes its room, and the call is no tail
// call, so that no compiler makes a loop of it.
__attribute__((noinline)) static int32_t deeper(int32_t depth) {
  volatile uint8_t frame[64];
  frame[depth % sizeof frame] = static_cast<uint8_t>(depth);
  if (!without_end) return frame[0];
  return deeper(depth + 1) + frame[0];
}
