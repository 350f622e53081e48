// Linux i386 stand-in for the Windows services: how a page fault tells that the main stack
// has run out, as Windows tells it by its guard page.
#pragma once

#include <stdint.h>

namespace linux_i386 {

// The farthest below the stack pointer that code touches the stack: a push or a call lands
// 4 bytes below it, a stack probe at most a page. Farther down is a wild access.
const uint32_t STACK_GUARD_REACH = 0x10000;

// The main stack is one mapping that the kernel grows downward on a fault below it, up to
// RLIMIT_STACK and never into the gap it keeps to the next mapping; a fault beyond that
// stays a SIGSEGV, and the mapping never shrinks. So a page fault below stack_top (a stack
// address taken early, when everything above it was mapped) within STACK_GUARD_REACH below
// the stack pointer lies below the lowest stack page: a push, a call or a probe that the
// growth refused. One above the stack pointer is a store into a frame whose stack pointer
// has itself gone past the lowest page. A stack pointer in the program's image (the
// alternate signal stack, the reserve an overflow resumes on) is no main stack.
// Gives true when a page fault at fault_address, taken with stack pointer esp, is such an
// overflow; image_end lies above every static byte of the program.
inline bool is_stack_overflow(uint32_t fault_address, uint32_t esp, uint32_t stack_top,
                              uint32_t image_end) {
  if (esp < image_end || fault_address >= stack_top) return false;
  return fault_address >= esp || esp - fault_address <= STACK_GUARD_REACH;
}

}  // namespace linux_i386
