// Processor exceptions as run-time errors: the process-wide filter with its table of
// exception codes and its stack of pending records, the prefetch test, and the FPU and SSE set-up.
#include "core/exceptions.h"
#include "platform/exception_codes.h"

uint8_t EXCEPTLEVEL;
void* EXCEPTEIP[MAX_EXCEPT_LEVEL];
uint8_t EXCEPTERROR[MAX_EXCEPT_LEVEL];
bool RESETFPU[MAX_EXCEPT_LEVEL];

uint32_t _SS;
const uint16_t DEFAULT8087CW = 0x1332;
const uint32_t MXCSR = 0x1900;
bool HAS_SSE_SUPPORT;
bool OS_SUPPORTS_SSE;
bool SSE_CHECK;

static const DWORD SEVERITY_ERROR = 0xC0000000u;  // both top bits of a code: an error

struct exception_mapping {
  DWORD code;
  uint8_t error;  // the run-time error
  bool reset;     // reset the floating-point unit before the error is raised
};

static const exception_mapping exception_mappings[] = {
    {STATUS_ACCESS_VIOLATION, 216, true},        {STATUS_ILLEGAL_INSTRUCTION, 216, true},
    {STATUS_ARRAY_BOUNDS_EXCEEDED, 201, false},  {STATUS_FLOAT_DENORMAL_OPERAND, 206, true},
    {STATUS_FLOAT_DIVIDE_BY_ZERO, 200, true},    {STATUS_FLOAT_INEXACT_RESULT, 207, true},
    {STATUS_FLOAT_INVALID_OPERATION, 207, true}, {STATUS_FLOAT_OVERFLOW, 205, true},
    {STATUS_FLOAT_STACK_CHECK, 207, true},       {STATUS_FLOAT_UNDERFLOW, 206, true},
    {STATUS_INTEGER_DIVIDE_BY_ZERO, 200, true},  {STATUS_INTEGER_OVERFLOW, 215, false},
    {STATUS_PRIVILEGED_INSTRUCTION, 218, false}, {STATUS_STACK_OVERFLOW, 202, false},
    {STATUS_CONTROL_C_EXIT, 217, true},
};

// Gives the run-time error and reset flag of an exception code: from the table, else 217
// for any other error code and 255 for warnings, informational and success codes.
static exception_mapping map_exception(DWORD code) {
  for (const exception_mapping& m : exception_mappings)
    if (m.code == code) return m;
  if ((code & SEVERITY_ERROR) == SEVERITY_ERROR) return {code, 217, true};
  return {code, 255, true};
}

static const uint8_t PROBE_LENGTH = 3;  // MOVAPS xmm7 to xmm6: 0F 28 F7

static const uint8_t instruction_prefixes[] = {
    0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,  // segment overrides
    0x66, 0x67,                          // operand and address size
    0xF0, 0xF2, 0xF3,                    // lock, repeat
};

static bool is_prefix(uint8_t byte) {
  for (uint8_t p : instruction_prefixes)
    if (p == byte) return true;
  return false;
}

static void setup_fpu() {
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(DEFAULT8087CW));
  if (HAS_SSE_SUPPORT) __asm__ volatile("ldmxcsr %0" : : "m"(MXCSR));
}

// Gives true when the access violation is the fetch of the instruction at Eip itself: control
// went where no code is (a call through a null or wild pointer, a smashed return address).
static bool jumped_nowhere(const EXCEPTION_RECORD* record, const CONTEXT* context) {
  return record->ExceptionCode == STATUS_ACCESS_VIOLATION && record->NumberParameters >= 2 &&
         record->ExceptionInformation[1] == context->Eip;
}

// Gives true when the cell at the stack pointer holds an address in a loaded image: the return
// address that a call to nowhere left, naming its caller.
static bool return_address_at(DWORD esp) {
  void* cell = nullptr;
  if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(esp), &cell,
                         sizeof cell, nullptr))
    return false;
  MEMORY_BASIC_INFORMATION info;
  return VirtualQuery(cell, &info, sizeof info) == sizeof info && info.Type == MEM_IMAGE;
}

LONG WINAPI SYSWIN32_I386_EXCEPTION_HANDLER(EXCEPTION_POINTERS* pointers) {
  CONTEXT* context = pointers->ContextRecord;
  // Before the entry has recorded the selector, and on any foreign stack, Windows decides.
  if (context->SegSs != _SS) return EXCEPTION_CONTINUE_SEARCH;
  DWORD code = pointers->ExceptionRecord->ExceptionCode;
  exception_mapping mapping = map_exception(code);
  if (code == STATUS_ACCESS_VIOLATION && IS_PREFETCH(reinterpret_cast<void*>(context->Eip)))
    return EXCEPTION_CONTINUE_EXECUTION;  // the same instruction runs again
  if (code == STATUS_ILLEGAL_INSTRUCTION && SSE_CHECK) {
    OS_SUPPORTS_SSE = false;
    context->Eip += PROBE_LENGTH;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (EXCEPTLEVEL >= MAX_EXCEPT_LEVEL) return EXCEPTION_CONTINUE_SEARCH;
  EXCEPTEIP[EXCEPTLEVEL] = reinterpret_cast<void*>(context->Eip);
  EXCEPTERROR[EXCEPTLEVEL] = mapping.error;
  RESETFPU[EXCEPTLEVEL] = mapping.reset;
  ++EXCEPTLEVEL;
  // Resumed there, the thread keeps the stack and frame pointer of the faulting function.
  // After a call to nowhere, the frame that the callee would have built comes first.
  bool from_call =
      jumped_nowhere(pointers->ExceptionRecord, context) && return_address_at(context->Esp);
  context->Eip = reinterpret_cast<DWORD>(from_call ? &JUMPFROMNOWHERE : &JUMPTOHANDLEERRORFRAME);
  return EXCEPTION_CONTINUE_EXECUTION;
}

bool IS_PREFETCH(const void* address) {
  uint8_t code[16];
  if (!ReadProcessMemory(GetCurrentProcess(), address, code, sizeof code, nullptr)) return false;
  // An instruction is at most 15 bytes long: 15 prefixes leave no room for an opcode.
  for (int i = 0; i < 15; ++i) {
    if (is_prefix(code[i])) continue;
    return code[i] == 0x0F && (code[i + 1] == 0x0D || code[i + 1] == 0x18);
  }
  return false;
}

void SYSRESETFPU(void) { setup_fpu(); }

void SYSINITFPU(void) { setup_fpu(); }

bool CPUID_SUPPORT(void) {
  uint32_t original, toggled;
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"  // bit 21, ID: only a processor with CPUID lets it change
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(original), "=&r"(toggled)
      :
      : "cc");
  return ((original ^ toggled) & 0x200000) != 0;
}

bool SSE_SUPPORT(void) {
  if (!CPUID_SUPPORT()) return false;
  uint32_t eax = 1, ebx, ecx = 0, edx;
  __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
  return (edx & 0x2000000) != 0;  // leaf 1, EDX bit 25: SSE
}

void SYSINITCPU(void) {
  OS_SUPPORTS_SSE = SSE_SUPPORT();
  if (OS_SUPPORTS_SSE) {
    SSE_CHECK = true;
    // Where the system has not enabled SSE this faults; the filter clears OS_SUPPORTS_SSE
    // and resumes after the three bytes 0F 28 F7. The compiler itself uses no SSE register,
    // so none is clobbered; the memory clobber makes it read OS_SUPPORTS_SSE again.
    __asm__ volatile("movaps %%xmm7, %%xmm6" : : : "memory");
    SSE_CHECK = false;
  }
  HAS_SSE_SUPPORT = OS_SUPPORTS_SSE;
  SYSRESETFPU();
  SYSINITFPU();
}

void INSTALL_EXCEPTION_HANDLERS(void) {
  SetUnhandledExceptionFilter(SYSWIN32_I386_EXCEPTION_HANDLER);
}

void REMOVE_EXCEPTION_HANDLERS(void) { SetUnhandledExceptionFilter(nullptr); }
