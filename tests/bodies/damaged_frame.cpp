// Fault body: a routine overwrites the link to its caller's frame and raises run-time error
// 201. The stack dump reads the damaged link, faults inside its guard and stops there.
#include "core/system.h"

__attribute__((noinline)) static void damage_frame_link_and_fail() {
  void** frame = static_cast<void**>(__builtin_frame_address(0));
  frame[0] = reinterpret_cast<void*>(0xFFFFFFF0u);  // above every frame, and never mapped
  HANDLEERROR(201);
}

int main() {
  INITIALIZEMODULES();
  damage_frame_link_and_fail();
  DO_EXIT();
}
