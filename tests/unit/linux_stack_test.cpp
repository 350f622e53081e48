// The Linux stand-in's rule that tells a stack overflow from an access violation: where a
// page fault lies against the stack pointer, the top of the stack and the program's image.
#include <stdint.h>

#include <gtest/gtest.h>

#include "platform/linux_i386/stack.h"

namespace {

using linux_i386::is_stack_overflow;
using linux_i386::STACK_GUARD_REACH;

// An image that ends at 0x08100000 and a stack whose frames all lie below 0xFFFF0000.
const uint32_t IMAGE_END = 0x08100000;
const uint32_t TOP = 0xFFFF0000;
const uint32_t ESP = 0xFF800000;

struct StackCase {
  const char* name;
  uint32_t fault_address;
  uint32_t esp;
  bool overflow;
};

TEST(LinuxStack, PageFaultsNearTheStackPointerBelowTheTopAreOverflows) {
  const StackCase cases[] = {
      {"a push just below the stack pointer", ESP - 4, ESP, true},
      {"a probe a page below", ESP - 0x1000, ESP, true},
      {"at the edge of the reach", ESP - STACK_GUARD_REACH, ESP, true},
      {"one byte beyond the reach: a wild access", ESP - STACK_GUARD_REACH - 1, ESP, false},
      {"far below: a wild access", 0x40000000, ESP, false},
      {"at the stack pointer", ESP, ESP, true},
      // a frame made at once past the lowest page: its stores lie above the stack pointer
      {"a store into the frame above a stack pointer past the end", ESP + 0x3000, ESP, true},
      {"the last byte below the top", TOP - 1, ESP, true},
      {"at the top: above every frame, mapped since the start", TOP, ESP, false},
      {"above the top", TOP + 0x100, ESP, false},
      {"a stack pointer above the top, a fault below it", TOP - 8, TOP + 4, true},
      // the alternate signal stack and the overflow's reserve lie in the image
      {"a stack pointer in the image", IMAGE_END - 0x1000 - 4, IMAGE_END - 0x1000, false},
      {"a stack pointer at the image's end", IMAGE_END - 4, IMAGE_END, true},
      {"a null access from a stack pointer near the image", 0, IMAGE_END, false},
  };
  for (const StackCase& c : cases)
    EXPECT_EQ(is_stack_overflow(c.fault_address, c.esp, TOP, IMAGE_END), c.overflow) << c.name;
}

}  // namespace
