// Fault body: a load from an address where nothing is mapped ends in run-time error 216.
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  volatile int32_t* nowhere = reinterpret_cast<volatile int32_t*>(0x10);
  int32_t value = *nowhere;
  (void)value;
  DO_EXIT();
}
