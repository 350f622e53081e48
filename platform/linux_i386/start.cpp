// The Linux program's first instructions: before the run-time starts, the kernel's fast
// system-call entry and the program's file name are taken from the auxiliary vector on the
// initial stack.
#include <stdint.h>

#include "platform/linux_i386/auxv.h"
#include "platform/linux_i386/syscall.h"

extern "C" void mainCRTStartup(void);

namespace {

// Makes the call the slow way; serves until the fast entry is known, and where there is none.
// It uses the stack as __kernel_vsyscall does, three registers pushed, so that the kernel is
// entered at the same depth either way (return_from_signal relies on it).
__attribute__((naked)) void trap_entry(void) {
  __asm__(
      "pushl %ecx\n\t"
      "pushl %edx\n\t"
      "pushl %ebp\n\t"
      "int $0x80\n\t"
      "popl %ebp\n\t"
      "popl %edx\n\t"
      "popl %ecx\n\t"
      "ret");
}

}  // namespace

namespace linux_i386 {
void (*linux_i386_syscall_entry)(void) = trap_entry;
const char* linux_i386_start_name = nullptr;
}  // namespace linux_i386

// Called by the entry point with the initial stack, before any system call.
extern "C" void linux_i386_find_syscall_entry(const uint32_t* stack) {
  uint32_t entry = reinterpret_cast<uintptr_t>(linux_i386::linux_i386_syscall_entry);
  linux_i386::read_initial_stack(stack, &entry, &linux_i386::linux_i386_start_name);
  linux_i386::linux_i386_syscall_entry = reinterpret_cast<void (*)(void)>(entry);
}

// The ELF entry point. The kernel leaves %esp 16-byte aligned at argc; it is so again when
// mainCRTStartup is reached, as if the kernel had entered there.
__asm__(
    "  .text\n"
    "  .globl linux_i386_start\n"
    "  .type linux_i386_start, @function\n"
    "linux_i386_start:\n"
    "  movl %esp, %eax\n"
    "  subl $12, %esp\n"
    "  pushl %eax\n"
    "  call linux_i386_find_syscall_entry\n"
    "  addl $16, %esp\n"
    "  jmp mainCRTStartup\n"
    "  .size linux_i386_start, . - linux_i386_start\n");
