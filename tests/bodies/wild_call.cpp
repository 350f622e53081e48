// Fault body: a call through a wild function pointer, into the lowest 64 KiB that no system
// maps, ends in run-time error 216 at that address; the stack dump names the caller.
#include "core/system.h"

static PROCEDURE volatile target = reinterpret_cast<PROCEDURE>(0xBAD0);

int main() {
  INITIALIZEMODULES();
  target();  // calls here
  DO_EXIT();
}
