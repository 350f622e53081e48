// The Linux program's first instructions: before the run-time starts, the kernel's fast
// system-call entry and the program's file name are taken from the auxiliary vector on the
// initial stack.
#include <stdint.h>

#include "platform/linux_i386/auxv.h"
#include "platform/linux_i386/stack.h"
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
char* const* linux_i386_argv = nullptr;
char* const* linux_i386_envp = nullptr;
}  // namespace linux_i386

// Called by the entry point with the initial stack, before any system call.
extern "C" void linux_i386_find_syscall_entry(const uint32_t* stack) {
  // the argument pointers follow argc, the environment's their null
  linux_i386::linux_i386_argv = reinterpret_cast<char* const*>(stack + 1);
  linux_i386::linux_i386_envp = reinterpret_cast<char* const*>(stack + 1 + stack[0] + 1);
  uint32_t entry = reinterpret_cast<uintptr_t>(linux_i386::linux_i386_syscall_entry);
  linux_i386::read_initial_stack(stack, &entry, &linux_i386::linux_i386_start_name);
  linux_i386::linux_i386_syscall_entry = reinterpret_cast<void (*)(void)>(entry);
}

// The ELF entry point. It leaves the kernel's stack at once for the program's own, so that no
// RLIMIT_STACK decides how deep the program may go, and keeps a pointer to what the kernel
// left there. The kernel leaves %esp 16-byte aligned at argc; it is so again when
// mainCRTStartup is reached, as if the kernel had entered there, 16 bytes below the own
// stack's end: the entry reads the word at %esp as its return address, and a read past the
// end would touch a page of .bss that a normal run never does.
static_assert(linux_i386::MAIN_STACK_SIZE == 0x100000, "the size linux_i386_start adds");
__asm__(
    "  .text\n"
    "  .globl linux_i386_start\n"
    "  .type linux_i386_start, @function\n"
    "linux_i386_start:\n"
    "  movl %esp, %eax\n"
    "  movl $linux_i386_main_stack + 0x100000 - 16, %esp\n"
    "  movl %eax, linux_i386_initial_stack\n"
    "  subl $12, %esp\n"
    "  pushl %eax\n"
    "  call linux_i386_find_syscall_entry\n"
    "  addl $16, %esp\n"
    "  jmp mainCRTStartup\n"
    "  .size linux_i386_start, . - linux_i386_start\n");
