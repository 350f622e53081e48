// Fault body: a call through a null function pointer ends in run-time error 216 at address 0;
// the stack dump names the caller from the return address the call left.
#include "core/system.h"

static PROCEDURE volatile target = nullptr;  // read at the call: no compiler sees the null

int main() {
  INITIALIZEMODULES();
  target();  // calls here
  DO_EXIT();
}
