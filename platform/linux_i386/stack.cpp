// Linux i386 stand-in for the Windows services: the two static stacks of a fault, in a file
// of their own that links last, and among the fault path's data, so that the small variables
// of the stand-in keep to the pages they share instead of lying beyond 80 KiB that a normal
// run never touches.
#include "platform/linux_i386/stack.h"

#include "platform/platform.h"

namespace linux_i386 {

// Page-aligned, so that its top is a page boundary: the signal frame and the handler's own
// frames (some 4 KiB on this processor) then lie in one page instead of two.
alignas(PAGE_SIZE) FAULT_PATH_BUFFER uint8_t alternate_stack[16384];
alignas(16) FAULT_PATH_BUFFER uint8_t overflow_reserve[2 * PAGE_SIZE + 65536];

}  // namespace linux_i386
