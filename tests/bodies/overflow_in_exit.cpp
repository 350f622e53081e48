// Fault body: a stack overflow (202), then the same recursion once more as the exit
// procedure, in the room the platform left after the overflow. That room has no room after
// it: the process ends as an unhandled fault ends it, with no report, rather than writing over
// the program's static data below the room.
#include "core/system.h"

static volatile bool without_end = true;  // read at each call: no compiler sees the end

// Each call writes its frame, so that it takes the frame's room, and calls on after that
// write, so that no compiler makes a loop of it.
__attribute__((noinline)) static void overflow() {
  volatile uint8_t frame[64];
  frame[0] = 1;
  if (without_end) overflow();
  frame[1] = frame[0];
}

int main() {
  INITIALIZEMODULES();
  EXITPROC = overflow;
  overflow();
  DO_EXIT();
}
