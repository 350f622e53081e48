// Fault body, built with OPTIMIZE 2: a null write in a leaf reached through a call in tail
// position ends in run-time error 216, and the stack dump still names each caller: every
// function keeps its frame pointer, and the tail call stays a call.
#include "core/system.h"

static int32_t* volatile nowhere = nullptr;

extern "C" __attribute__((noinline)) void leaf(int32_t value) { *nowhere = value; }  // faults here

extern "C" __attribute__((noinline)) void caller(int32_t value) {
  leaf(value + 1);  // calls here
}

int main() {
  INITIALIZEMODULES();
  caller(41);
  DO_EXIT();
}
