// Fault body: a routine whose return address is overwritten returns into the lowest 64 KiB,
// where nothing is mapped, and the program ends in run-time error 216 at that address.
#include "core/system.h"

__attribute__((noinline)) static void smash() {
  void* volatile* frame = static_cast<void* volatile*>(__builtin_frame_address(0));
  frame[1] = reinterpret_cast<void*>(0xBAD0);
}

int main() {
  INITIALIZEMODULES();
  smash();
  DO_EXIT();
}
