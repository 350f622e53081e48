// Linux i386 stand-in for the Windows services: the main stack, and the two static stacks of a
// fault, in a file of their own that links last, and among the fault path's data, so that the
// small variables of the stand-in keep to the pages they share instead of lying beyond 80 KiB
// that a normal run never touches.
#include "platform/linux_i386/stack.h"

#include "platform/platform.h"

// .bss.stack: a section of its own, which sections.ld places above the guard gap.
extern "C" {
alignas(linux_i386::PAGE_SIZE) __attribute__((section(".bss.stack"))) uint8_t
    linux_i386_main_stack[linux_i386::MAIN_STACK_SIZE];
const uint32_t* linux_i386_initial_stack = nullptr;
}

namespace linux_i386 {

// Page-aligned, so that its top is a page boundary: the signal frame and the handler's own
// frames (some 4 KiB on this processor) then lie in one page instead of two.
alignas(PAGE_SIZE) FAULT_PATH_BUFFER uint8_t alternate_stack[16384];
alignas(16) FAULT_PATH_BUFFER uint8_t overflow_reserve[2 * PAGE_SIZE + 65536];

}  // namespace linux_i386
