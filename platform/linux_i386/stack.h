// Linux i386 stand-in for the Windows services: how a page fault tells that the main stack
// has run out, as Windows tells it by its guard page, and the two static stacks of a fault.
#pragma once

#include <stdint.h>

namespace linux_i386 {

const uint32_t PAGE_SIZE = 0x1000;

// The handlers' own stack. Its size holds the kernel's signal frame with the largest
// floating-point state the processor saves, and the filter's work.
extern uint8_t alternate_stack[16384];

// Where the thread goes on after a stack overflow: the room Windows leaves by its guard page,
// enough for the report, which opens the program's file and reads it through fixed buffers
// on the stack (it takes less than 4 KiB). Its first whole page becomes a guard at the first
// overflow, so that a report running out of room faults instead of writing over the static
// data below. Not page-aligned itself: that would align the whole of .bss, and move the
// variables a normal run touches onto more pages.
extern uint8_t overflow_reserve[2 * PAGE_SIZE + 65536];

// Gives the first page boundary at or above address.
inline uint32_t page_above(uint32_t address) {
  return (address + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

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
