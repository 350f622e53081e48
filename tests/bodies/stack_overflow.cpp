// Fault body: a routine that calls itself without end runs out of stack and ends in run-time
// error 202, with its report written in the room the platform leaves after the overflow.
#include "core/system.h"
#include "tests/bodies/endless_recursion.h"

int main() {
  INITIALIZEMODULES();
  deeper(0);
  DO_EXIT();
}
