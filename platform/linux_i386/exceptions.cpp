// Linux i386 stand-in for SetUnhandledExceptionFilter: signal handlers that turn a processor
// exception into the EXCEPTION_POINTERS Windows would give the filter, and obey its answer.
#include <stddef.h>
#include <stdint.h>

#include "platform/exception_codes.h"
#include "platform/linux_i386/instruction.h"
#include "platform/linux_i386/stack.h"
#include "platform/linux_i386/syscall.h"
#include "platform/platform.h"

using namespace linux_i386;

static const int32_t SIGILL = 4, SIGTRAP = 5, SIGBUS = 7, SIGFPE = 8, SIGSEGV = 11;

// si_code values
static const int32_t FPE_INTDIV = 1, FPE_INTOVF = 2, FPE_FLTDIV = 3, FPE_FLTOVF = 4, FPE_FLTUND = 5,
                     FPE_FLTRES = 6, FPE_FLTINV = 7, FPE_FLTSUB = 8;
static const int32_t ILL_PRVOPC = 5, ILL_PRVREG = 6;
static const int32_t SEGV_MAPERR = 1, SEGV_ACCERR = 2;
static const int32_t SI_KERNEL = 0x80;

// processor vectors, as the kernel leaves them in trapno
static const int32_t VECTOR_BREAKPOINT = 3, VECTOR_OVERFLOW = 4, VECTOR_BOUND = 5,
                     VECTOR_GENERAL_PROTECTION = 13, VECTOR_SIMD = 19;

// Defined by GNU ld: the image's first byte, its ELF header.
extern "C" char __executable_start[];

struct KernelSiginfo {
  int32_t signo;
  int32_t error;
  int32_t code;  // above 0 when the kernel raised the signal for a processor exception
  void* addr;    // the address that faulted
  uint8_t rest[112];
};

struct KernelSigcontext {
  uint16_t gs, gsh, fs, fsh, es, esh, ds, dsh;
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  uint32_t trapno, err, eip;
  uint16_t cs, csh;
  uint32_t eflags, esp_at_signal;
  uint16_t ss, ssh;
  void* fpstate;
  uint32_t oldmask, cr2;
};

struct KernelUcontext {
  uint32_t flags;
  KernelUcontext* link;
  void* stack_base;
  int32_t stack_flags;
  uint32_t stack_size;
  KernelSigcontext mcontext;  // what the thread resumes with
  uint32_t sigmask[2];
};

typedef void (*signal_handler)(int32_t signal, KernelSiginfo* info, void* ucontext);

// Where a handler returns to: the kernel then restores the thread from the signal frame.
// A naked function holds plain assembly only, so the call's number is written out.
// rt_sigreturn finds the frame 4 bytes below the stack pointer it is entered with, which is
// where %esp points here. The fast entry is entered 16 bytes lower (a return address and
// three registers, pushed over the frame's first words, which rt_sigreturn does not read):
// %esp first goes up by as much.
static_assert(SYS_RT_SIGRETURN == 173, "the number return_from_signal loads");
__attribute__((naked)) static void return_from_signal(void) {
  __asm__(
      "addl $16, %esp\n\t"
      "movl $173, %eax\n\t"
      "call *linux_i386_syscall_entry");
}

// A null handler gives the signal its default action. A handler runs on the alternate stack:
// a fault of a full stack leaves no room on the stack itself for the signal's frame.
static void set_signal_action(int32_t signal, signal_handler handler) {
  KernelSigaction action = {};
  action.handler = reinterpret_cast<void*>(handler);
  action.flags = handler != nullptr ? SA_SIGINFO | SA_RESTORER | SA_ONSTACK : 0;
  action.restorer = return_from_signal;
  sys_rt_sigaction(signal, &action, nullptr);
}

// How a signal becomes an exception code; the first rule that fits decides.
enum refinement {
  as_is,
  by_divisor,       // a divide fault: the divisor tells division by zero from overflow
  by_stack,         // a page fault near the stack pointer, below the stack: an overflow
  by_instruction,   // a general-protection fault: a privileged instruction or an access
  on_trap_byte,     // INT3: reported at its one byte, and the thread moved back onto it
  after_trap_byte,  // INTO: reported at its one byte, the thread left after it
};

static const int32_t ANY = -1;

struct signal_rule {
  int32_t signal;
  int32_t code;    // si_code, or ANY
  int32_t vector;  // trapno, or ANY
  DWORD status;
  refinement how;
};

static const signal_rule signal_rules[] = {
    // an SSE fault, whatever the kind: Windows gives one code for all of them
    {SIGFPE, ANY, VECTOR_SIMD, STATUS_FLOAT_MULTIPLE_TRAPS, as_is},
    {SIGFPE, FPE_INTDIV, ANY, STATUS_INTEGER_DIVIDE_BY_ZERO, by_divisor},
    {SIGFPE, FPE_INTOVF, ANY, STATUS_INTEGER_OVERFLOW, as_is},
    {SIGFPE, FPE_FLTDIV, ANY, STATUS_FLOAT_DIVIDE_BY_ZERO, as_is},
    {SIGFPE, FPE_FLTOVF, ANY, STATUS_FLOAT_OVERFLOW, as_is},
    {SIGFPE, FPE_FLTUND, ANY, STATUS_FLOAT_UNDERFLOW, as_is},
    {SIGFPE, FPE_FLTRES, ANY, STATUS_FLOAT_INEXACT_RESULT, as_is},
    {SIGFPE, FPE_FLTINV, ANY, STATUS_FLOAT_INVALID_OPERATION, as_is},
    {SIGFPE, FPE_FLTSUB, ANY, STATUS_ARRAY_BOUNDS_EXCEEDED, as_is},
    {SIGFPE, ANY, ANY, STATUS_FLOAT_INVALID_OPERATION, as_is},
    {SIGSEGV, SI_KERNEL, VECTOR_OVERFLOW, STATUS_INTEGER_OVERFLOW, after_trap_byte},
    {SIGSEGV, SI_KERNEL, VECTOR_BOUND, STATUS_ARRAY_BOUNDS_EXCEEDED, as_is},
    {SIGSEGV, SI_KERNEL, VECTOR_GENERAL_PROTECTION, STATUS_ACCESS_VIOLATION, by_instruction},
    {SIGSEGV, SEGV_MAPERR, ANY, STATUS_ACCESS_VIOLATION, by_stack},
    {SIGSEGV, SEGV_ACCERR, ANY, STATUS_ACCESS_VIOLATION, by_stack},
    {SIGSEGV, ANY, ANY, STATUS_ACCESS_VIOLATION, as_is},
    {SIGBUS, ANY, ANY, STATUS_ACCESS_VIOLATION, as_is},
    {SIGILL, ILL_PRVOPC, ANY, STATUS_PRIVILEGED_INSTRUCTION, as_is},
    {SIGILL, ILL_PRVREG, ANY, STATUS_PRIVILEGED_INSTRUCTION, as_is},
    {SIGILL, ANY, ANY, STATUS_ILLEGAL_INSTRUCTION, as_is},
    {SIGTRAP, ANY, VECTOR_BREAKPOINT, STATUS_BREAKPOINT, on_trap_byte},
    {SIGTRAP, ANY, ANY, STATUS_SINGLE_STEP, as_is},
};

static const int32_t handled_signals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP};

static LPTOP_LEVEL_EXCEPTION_FILTER registered_filter;
static bool handlers_installed;

static bool reserve_guarded;  // the overflow reserve's lowest page is its guard

// The loadable segments of the program's static image, as its own ELF header at
// __executable_start names them: the kernel maps each whole for the life of the process.
struct ElfHeader {
  uint8_t ident[16];
  uint16_t type, machine;
  uint32_t version, entry, phoff, shoff, flags;
  uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct ProgramHeader {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
static const uint32_t PT_LOAD = 1;
static const uint32_t PF_R = 4;

// Defined by sections.ld: the text and the variables from .data to the end of .bss.normal,
// each inside one readable segment. Weak: a program linked without that script has them 0,
// and every read goes through the program headers.
extern "C" __attribute__((weak)) char linux_i386_text_start[], linux_i386_text_end[];
extern "C" __attribute__((weak)) char linux_i386_variables_start[], linux_i386_variables_end[];

// Gives true when the count bytes at address lie inside [start, end).
static bool within(uint32_t address, uint32_t count, const char* start, const char* end) {
  uint32_t low = reinterpret_cast<uint32_t>(start), high = reinterpret_cast<uint32_t>(end);
  return address >= low && address < high && count <= high - address;
}

// Gives true when the count bytes at address lie inside one readable segment of the image
// and outside the overflow reserve, whose first page may be a guard. The text and the
// variables are known without the program headers, whose page a report would fault in.
static bool in_image(uint32_t address, uint32_t count) {
  uint32_t reserve = reinterpret_cast<uint32_t>(overflow_reserve);
  if (address < reserve + sizeof overflow_reserve &&
      (address >= reserve || reserve - address < count))
    return false;
  if (within(address, count, linux_i386_text_start, linux_i386_text_end) ||
      within(address, count, linux_i386_variables_start, linux_i386_variables_end))
    return true;
  const ElfHeader* header = reinterpret_cast<const ElfHeader*>(__executable_start);
  // the linker maps the headers at the image's start; an image that begins otherwise leaves
  // every read to the kernel
  if (__builtin_memcmp(header->ident,
                       "\x7F"
                       "ELF",
                       4) != 0 ||
      header->phentsize != sizeof(ProgramHeader))
    return false;
  const ProgramHeader* segments =
      reinterpret_cast<const ProgramHeader*>(__executable_start + header->phoff);
  // the linker's own header, a handful of entries
  for (uint32_t i = 0; i < header->phnum; ++i) {
    const ProgramHeader& segment = segments[i];
    if (segment.type != PT_LOAD || (segment.flags & PF_R) == 0) continue;
    if (address >= segment.vaddr && address - segment.vaddr <= segment.memsz &&
        count <= segment.memsz - (address - segment.vaddr))
      return true;
  }
  return false;
}

// The faulting instruction and a divisor in static data or on the main stack (in .bss) are
// read in place, without a system call; anything else through ReadProcessMemory, where the
// kernel copies and an unmapped address is a failure, never a fault.
static bool read_own_memory(uint32_t address, void* bytes, uint32_t count) {
  if (in_image(address, count)) {
    __builtin_memcpy(bytes, reinterpret_cast<const void*>(address), count);
    return true;
  }
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), bytes,
                           count, nullptr) != 0;
}

// Every handled signal has a last rule for any code and vector, so a rule always fits.
static const signal_rule* find_rule(int32_t signal, const KernelSiginfo* info,
                                    const KernelSigcontext* sc) {
  for (const signal_rule& rule : signal_rules) {
    if (rule.signal != signal) continue;
    if (rule.code != ANY && rule.code != info->code) continue;
    if (rule.vector != ANY && rule.vector != static_cast<int32_t>(sc->trapno)) continue;
    return &rule;
  }
  return nullptr;
}

// Gives what a faulting access did, as Windows numbers it (0 read, 1 write, 8 execute), from
// the page-fault error code.
static uint32_t access_kind(uint32_t error_code) {
  if (error_code & 0x10) return 8;  // an instruction fetch
  return (error_code & 0x2) != 0 ? 1 : 0;
}

// Fills the exception record Windows would give for the signal; gives the Eip its context
// holds.
static uint32_t describe_exception(int32_t signal, const KernelSiginfo* info,
                                   const KernelSigcontext* sc, EXCEPTION_RECORD* record) {
  const signal_rule* rule = find_rule(signal, info, sc);
  DWORD status = rule->status;
  uint32_t address = sc->eip;
  uint32_t eip = sc->eip;
  x86_registers regs = {sc->eax, sc->ecx, sc->edx, sc->ebx, sc->esp, sc->ebp, sc->esi, sc->edi};
  switch (rule->how) {
    case as_is:
      break;
    case by_divisor:
      // The kernel says FPE_INTDIV for both divide faults; Windows looks at the divisor.
      if (x86_divisor(sc->eip, &regs, read_own_memory) == divisor_nonzero)
        status = STATUS_INTEGER_OVERFLOW;
      break;
    case by_stack:
      if (is_stack_overflow(reinterpret_cast<uint32_t>(info->addr), sc->esp,
                            reinterpret_cast<uint32_t>(linux_i386_main_stack),
                            reinterpret_cast<uint32_t>(linux_i386_main_stack + MAIN_STACK_SIZE)))
        status = STATUS_STACK_OVERFLOW;
      break;
    case by_instruction:
      if (x86_is_privileged(sc->eip, read_own_memory)) status = STATUS_PRIVILEGED_INSTRUCTION;
      break;
    case on_trap_byte:
      address = eip = sc->eip - 1;
      break;
    case after_trap_byte:
      address = sc->eip - 1;
      break;
  }
  record->ExceptionCode = status;
  record->ExceptionAddress = reinterpret_cast<void*>(address);
  if (status == STATUS_ACCESS_VIOLATION) {
    // what the access did and where; a general-protection fault names no address
    bool page_fault = info->code != SI_KERNEL;
    record->NumberParameters = 2;
    record->ExceptionInformation[0] = page_fault ? access_kind(sc->err) : 0;
    record->ExceptionInformation[1] =
        page_fault ? reinterpret_cast<uint32_t>(info->addr) : 0xFFFFFFFFu;
  }
  return eip;
}

static void capture_context(const KernelSigcontext* sc, CONTEXT* context) {
  context->ContextFlags = 0x00010007;  // x86: control, integer and segment registers
  context->SegGs = sc->gs;
  context->SegFs = sc->fs;
  context->SegEs = sc->es;
  context->SegDs = sc->ds;
  context->Edi = sc->edi;
  context->Esi = sc->esi;
  context->Ebx = sc->ebx;
  context->Edx = sc->edx;
  context->Ecx = sc->ecx;
  context->Eax = sc->eax;
  context->Ebp = sc->ebp;
  context->Eip = sc->eip;
  context->SegCs = sc->cs;
  context->EFlags = sc->eflags;
  context->Esp = sc->esp;
  context->SegSs = sc->ss;
}

static void restore_context(const CONTEXT* context, KernelSigcontext* sc) {
  sc->gs = static_cast<uint16_t>(context->SegGs);
  sc->fs = static_cast<uint16_t>(context->SegFs);
  sc->es = static_cast<uint16_t>(context->SegEs);
  sc->ds = static_cast<uint16_t>(context->SegDs);
  sc->edi = context->Edi;
  sc->esi = context->Esi;
  sc->ebx = context->Ebx;
  sc->edx = context->Edx;
  sc->ecx = context->Ecx;
  sc->eax = context->Eax;
  sc->ebp = context->Ebp;
  sc->eip = context->Eip;
  sc->cs = static_cast<uint16_t>(context->SegCs);
  sc->eflags = context->EFlags;
  sc->esp = context->Esp;
  sc->ss = static_cast<uint16_t>(context->SegSs);
}

// Gives true when a page fault lies in the guard page of the overflow reserve: the report
// after an overflow has used up its room, and no room is left to go on in.
static uint32_t reserve_guard() { return page_above(reinterpret_cast<uint32_t>(overflow_reserve)); }

static bool in_reserve_guard(int32_t signal, const KernelSiginfo* info) {
  uint32_t address = reinterpret_cast<uint32_t>(info->addr);
  return signal == SIGSEGV && (info->code == SEGV_MAPERR || info->code == SEGV_ACCERR) &&
         address - reserve_guard() < PAGE_SIZE;
}

// The thread goes on at the top of the reserve, above its guard page.
static void move_to_reserve(KernelSigcontext* sc) {
  if (!reserve_guarded) {
    reserve_guarded = true;
    sys_mprotect(reinterpret_cast<void*>(reserve_guard()), PAGE_SIZE, PROT_NONE);
  }
  sc->esp = reinterpret_cast<uint32_t>(overflow_reserve + sizeof overflow_reserve);
}

// Runs on the faulting thread, on the alternate stack; calls only system calls and the
// filter, and allocates nothing.
static void on_processor_exception(int32_t signal, KernelSiginfo* info, void* ucontext) {
  KernelSigcontext* sc = &static_cast<KernelUcontext*>(ucontext)->mcontext;
  if (info->code <= 0) {
    // Sent by a process (kill, tgkill, sigqueue), not raised by the processor: no exception.
    // The default action, and the signal again: pending while this handler runs, it ends
    // the process when the handler returns.
    set_signal_action(signal, nullptr);
    sys_kill(sys_getpid(), signal);
    return;
  }
  if (in_reserve_guard(signal, info)) {
    // As Windows ends a thread whose stack has no room left for the exception: the default
    // action, and the fault again.
    set_signal_action(signal, nullptr);
    return;
  }
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  uint32_t eip = describe_exception(signal, info, sc, &record);
  capture_context(sc, &context);
  context.Eip = eip;
  EXCEPTION_POINTERS pointers = {&record, &context};
  LPTOP_LEVEL_EXCEPTION_FILTER filter = registered_filter;
  if (filter != nullptr && filter(&pointers) == EXCEPTION_CONTINUE_EXECUTION) {
    restore_context(&context, sc);
    // no instruction can go on at the top of a full stack: the thread goes on in the reserve
    if (record.ExceptionCode == STATUS_STACK_OVERFLOW) move_to_reserve(sc);
    return;
  }
  // Nobody handles it: the default action, and the instruction runs again, so that the
  // process ends as the fault would have ended it; a trap too (INT3, INTO), from its byte.
  set_signal_action(signal, nullptr);
  sc->eip = reinterpret_cast<uint32_t>(record.ExceptionAddress);
}

// Whatever the parent left (a handled signal ignored, blocked, or handled on no alternate
// stack), each fault reaches the handler as Windows hands every exception to the filter: a
// blocked fault signal would end the process at once.
__attribute__((noinline)) static void install_handlers() {
  SignalStack stack = {alternate_stack, 0, sizeof alternate_stack};
  sys_sigaltstack(&stack);
  uint32_t unblocked[2] = {0, 0};
  for (int32_t signal : handled_signals) {
    set_signal_action(signal, on_processor_exception);
    unblocked[(signal - 1) / 32] |= 1u << ((signal - 1) % 32);
  }
  sys_rt_sigprocmask(SIG_UNBLOCK, unblocked);
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = registered_filter;
  registered_filter = filter;
  // Installed once and kept: without a filter the handlers give each fault its default
  // action, so removing the filter at exit costs no system call.
  if (filter != nullptr && !handlers_installed) {
    install_handlers();
    handlers_installed = true;
  }
  return previous;
}
