// Fault body: an INT3 ends in run-time error 255, reported at the INT3's own byte.
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  __asm__ volatile("int3");
  DO_EXIT();
}
