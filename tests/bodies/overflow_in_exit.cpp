// Fault body: a stack overflow (202), then the same recursion once more as the exit
// procedure, in the room the platform left after the overflow. That room has no room after
// it: the process ends as an unhandled fault ends it, with no report, rather than writing over
// the program's static data below the room.
#include "core/system.h"
#include "tests/bodies/endless_recursion.h"

static void overflow_again() { deeper(0); }

int main() {
  INITIALIZEMODULES();
  EXITPROC = overflow_again;
  deeper(0);
  DO_EXIT();
}
