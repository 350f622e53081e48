// Fault body: a stack overflow (202), then an exit procedure that calls itself without end in
// the room the platform left after the overflow. That room has no room after it: the process
// ends as an unhandled fault ends it, with no report, rather than writing over the program's
// static data below the room.
#include "core/system.h"

static volatile bool without_end = true;  // read at each call: no compiler sees the end

// As in stack_overflow.cpp: each call takes its frame's room, and is no tail call.
__attribute__((noinline)) static int32_t deeper(int32_t depth) {
  volatile uint8_t frame[64];
  frame[depth % sizeof frame] = static_cast<uint8_t>(depth);
  if (!without_end) return frame[0];
  return deeper(depth + 1) + frame[0];
}

static void overflow_again() { deeper(0); }

int main() {
  INITIALIZEMODULES();
  EXITPROC = overflow_again;
  deeper(0);
  DO_EXIT();
}
