// Fault body: a routine that calls itself without end runs out of stack and ends in run-time
// error 202, with its report written in the room the platform leaves after the overflow.
#include "core/system.h"

static volatile bool without_end = true;  // read at each call: no compiler sees the end

// The frame's bytes are written, so that each call takes its room, and the call is no tail
// call, so that no compiler makes a loop of it.
__attribute__((noinline)) static int32_t deeper(int32_t depth) {
  volatile uint8_t frame[64];
  frame[depth % sizeof frame] = static_cast<uint8_t>(depth);
  if (!without_end) return frame[0];
  return deeper(depth + 1) + frame[0];
}

int main() {
  INITIALIZEMODULES();
  deeper(0);
  DO_EXIT();
}
