// Fault body: the filter stays in place through the exit sequence. Run-time error 201 starts
// it; its exit procedure faults, and that access violation (216) is the one reported.
#include "core/system.h"

static void fault() {
  volatile int32_t* nowhere = reinterpret_cast<volatile int32_t*>(0x10);
  *nowhere = 1;
}

int main() {
  INITIALIZEMODULES();
  EXITPROC = fault;
  HANDLEERROR(201);
}
