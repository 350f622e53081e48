// Fault body: UD2, an instruction that is undefined on purpose, ends in run-time error 216.
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  __asm__ volatile("ud2");
  DO_EXIT();
}
