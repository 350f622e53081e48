// Fault body: HLT outside the kernel is a privileged instruction: run-time error 218.
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  __asm__ volatile("hlt");
  DO_EXIT();
}
