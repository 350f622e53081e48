// The Linux stand-in's rule that tells a stack overflow from an access violation: where a
// page fault lies against the stack pointer, the program's own stack and the guard below it.
#include <stdint.h>

#include <gtest/gtest.h>

#include "platform/linux_i386/stack.h"

namespace {

using linux_i386::is_stack_overflow;
using linux_i386::STACK_GUARD_GAP;
using linux_i386::STACK_GUARD_REACH;

// A stack of 1 MiB at 0x08200000, its guard the 1 MiB below it, the image below the guard.
const uint32_t LOW = 0x08200000;
const uint32_t HIGH = LOW + 0x100000;
const uint32_t GUARD = LOW - STACK_GUARD_GAP;

struct StackCase {
  const char* name;
  uint32_t fault_address;
  uint32_t esp;
  bool overflow;
};

TEST(LinuxStack, PageFaultsInTheGuardNearTheStackPointerAreOverflows) {
  const StackCase cases[] = {
      {"a push just below the lowest byte", LOW - 4, LOW, true},
      {"a call from the lowest word", LOW - 4, LOW + 4, true},
      {"a probe a page below the stack pointer", LOW - 0x1000, LOW, true},
      {"at the edge of the reach", LOW - STACK_GUARD_REACH, LOW, true},
      {"one byte beyond the reach: a wild access", LOW - STACK_GUARD_REACH - 1, LOW, false},
      {"into the guard from a shallow stack: a wild access", LOW - 4, HIGH - 0x100, false},
      // a frame made at once past the lowest byte: its stores lie above the stack pointer
      {"a store above a stack pointer gone into the guard", LOW - 0x100, LOW - 0x3000, true},
      {"a push from deep in the guard", GUARD + 0x10, GUARD + 0x14, true},
      {"at the guard's lowest byte", GUARD, GUARD + 4, true},
      {"below the guard: the image's data", GUARD - 4, GUARD, false},
      {"a stack pointer below the guard, in the image", GUARD + 0x10, GUARD - 0x10, false},
      {"on the stack itself: mapped, no overflow", LOW + 0x10, LOW + 0x14, false},
      {"a stack pointer at the top, a fault below the stack", LOW - 4, HIGH, false},
      {"a stack pointer above the stack (the alternate stack)", LOW - 4, HIGH + 0x1000, false},
      {"a null access", 0, LOW, false},
      {"the top of the address space", 0xFFFFFFFC, LOW, false},
  };
  for (const StackCase& c : cases)
    EXPECT_EQ(is_stack_overflow(c.fault_address, c.esp, LOW, HIGH), c.overflow) << c.name;
}

}  // namespace
