// Linux i386 stand-in for the Windows services: how a page fault tells that the main stack
// has run out, as Windows tells it by its guard page, the main stack and the two static
// stacks of a fault.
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

// The stack the program runs on from its first instruction, as Windows gives a thread the
// stack its image reserves, whatever RLIMIT_STACK the parent set: zero-filled, so a page costs
// nothing until it is touched. The linker places it page-aligned above STACK_GUARD_GAP bytes
// that no segment maps, its guard: a push below its lowest byte faults.
const uint32_t MAIN_STACK_SIZE = 0x100000;
const uint32_t STACK_GUARD_GAP = 0x100000;  // as wide as the kernel's gap below its own stack
extern "C" uint8_t linux_i386_main_stack[MAIN_STACK_SIZE];

// Where the kernel left argc, the argument and environment pointers and the auxiliary vector.
extern "C" const uint32_t* linux_i386_initial_stack;

// The farthest below the stack pointer that code touches the stack: a push or a call lands
// 4 bytes below it, a stack probe at most a page. Farther down is a wild access.
const uint32_t STACK_GUARD_REACH = 0x10000;

// Gives true when a page fault at fault_address, taken with stack pointer esp, is an overflow
// of the main stack [stack_low, stack_high): the fault lies in the guard below it, and the
// stack pointer on the stack or gone down into the guard, at most STACK_GUARD_REACH above the
// fault (a push, a call or a probe) or below it (a store into a frame made at once past the
// lowest byte). Any other fault in the guard is a wild access; so is every fault taken on the
// alternate signal stack or the reserve an overflow resumes on, which lie in the image.
inline bool is_stack_overflow(uint32_t fault_address, uint32_t esp, uint32_t stack_low,
                              uint32_t stack_high) {
  uint32_t guard_low = stack_low - STACK_GUARD_GAP;
  if (esp < guard_low || esp > stack_high) return false;
  if (fault_address < guard_low || fault_address >= stack_low) return false;
  return fault_address >= esp || esp - fault_address <= STACK_GUARD_REACH;
}

}  // namespace linux_i386
