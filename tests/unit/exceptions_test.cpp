// The exception filter with synthetic EXCEPTION_POINTERS: the code table and its reset flags,
// the stack-segment test, the 16 records, the SSE probe, the prefetch rule, the resumption.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/system.h"
#include "platform/exception_codes.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"

namespace {

const uint32_t STACK_SELECTOR = 0x2B;

// Instruction bytes for the prefetch test to read: nothing here is ever executed.
struct CodeBytes {
  uint8_t bytes[32];
  explicit CodeBytes(const std::vector<uint8_t>& code) {
    memset(bytes, 0x90, sizeof bytes);
    memcpy(bytes, code.data(), code.size());
  }
  DWORD address() const { return reinterpret_cast<DWORD>(bytes); }
};

const CodeBytes ORDINARY_CODE({0x8B, 0x00});  // mov (%eax), %eax

// The control word's defined fields; bit 6 is reserved and reads as set.
uint16_t x87_control_word() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw & 0x1F3F;
}

uint16_t x87_status_word() {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

uint32_t mxcsr() {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}

// The x87 unit and MXCSR as the process started, so that no test leaves a trap unmasked.
void restore_host_fpu() {
  const uint32_t host_mxcsr = 0x1F80;
  __asm__ volatile("fninit");
  if (SSE_SUPPORT()) __asm__ volatile("ldmxcsr %0" : : "m"(host_mxcsr));
}

class ExceptionFilter : public ::testing::Test {
 protected:
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};

  void SetUp() override {
    runtime_state::reset();
    EXCEPTLEVEL = 0;
    _SS = STACK_SELECTOR;
    SSE_CHECK = false;
    HAS_SSE_SUPPORT = false;
    OS_SUPPORTS_SSE = false;
  }
  void TearDown() override {
    EXCEPTLEVEL = 0;
    SSE_CHECK = false;
    HAS_SSE_SUPPORT = false;
    restore_host_fpu();
    runtime_state::reset();
  }

  LONG raise(DWORD code, DWORD eip = ORDINARY_CODE.address(), DWORD ss = STACK_SELECTOR) {
    record.ExceptionCode = code;
    context.Eip = eip;
    context.SegSs = ss;
    return SYSWIN32_I386_EXCEPTION_HANDLER(&pointers);
  }
};

const DWORD RESUMPTION = reinterpret_cast<DWORD>(&JUMPTOHANDLEERRORFRAME);

struct CodeCase {
  DWORD code;
  uint8_t error;
  bool reset;
};

const CodeCase CODE_CASES[] = {
    {STATUS_ACCESS_VIOLATION, 216, true},
    {STATUS_ILLEGAL_INSTRUCTION, 216, true},
    {STATUS_ARRAY_BOUNDS_EXCEEDED, 201, false},
    {STATUS_FLOAT_DENORMAL_OPERAND, 206, true},
    {STATUS_FLOAT_DIVIDE_BY_ZERO, 200, true},
    {STATUS_FLOAT_INEXACT_RESULT, 207, true},
    {STATUS_FLOAT_INVALID_OPERATION, 207, true},
    {STATUS_FLOAT_OVERFLOW, 205, true},
    {STATUS_FLOAT_STACK_CHECK, 207, true},
    {STATUS_FLOAT_UNDERFLOW, 206, true},
    {STATUS_INTEGER_DIVIDE_BY_ZERO, 200, true},
    {STATUS_INTEGER_OVERFLOW, 215, false},
    {STATUS_PRIVILEGED_INSTRUCTION, 218, false},
    {STATUS_STACK_OVERFLOW, 202, false},
    {STATUS_CONTROL_C_EXIT, 217, true},
    {STATUS_IN_PAGE_ERROR, 217, true},  // an error code the table does not list
    {0xE06D7363u, 217, true},           // both top bits: an error, whatever its facility
    {0x8000000Fu, 255, true},           // a warning only: one top bit
    {STATUS_BREAKPOINT, 255, true},
    {STATUS_SINGLE_STEP, 255, true},
    {0x40010005u, 255, true},  // informational
    {0x00000000u, 255, true},  // success
};

TEST_F(ExceptionFilter, EveryCodeGivesItsErrorAndResetFlagAndResumesInTheErrorPath) {
  for (const CodeCase& c : CODE_CASES) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code);
    EXCEPTLEVEL = 0;
    EXPECT_EQ(raise(c.code), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(EXCEPTLEVEL, 1);
    EXPECT_EQ(EXCEPTEIP[0], ORDINARY_CODE.bytes);
    EXPECT_EQ(EXCEPTERROR[0], c.error);
    EXPECT_EQ(RESETFPU[0], c.reset);
    EXPECT_EQ(context.Eip, RESUMPTION);
  }
}

TEST_F(ExceptionFilter, AForeignStackSegmentIsLeftToTheSystemUntouched) {
  const DWORD eip = ORDINARY_CODE.address();
  EXPECT_EQ(raise(STATUS_INTEGER_DIVIDE_BY_ZERO, eip, STACK_SELECTOR + 8),
            EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(context.Eip, eip);
  EXPECT_EQ(EXCEPTLEVEL, 0);
  // before the entry records the selector, every exception is the system's
  _SS = 0;
  EXPECT_EQ(raise(STATUS_INTEGER_DIVIDE_BY_ZERO), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(EXCEPTLEVEL, 0);
}

TEST_F(ExceptionFilter, SixteenRecordsArePendingAtMostAndTheSeventeenthIsDeclined) {
  for (int i = 0; i < MAX_EXCEPT_LEVEL; ++i) {
    const DWORD eip = ORDINARY_CODE.address() + i;
    ASSERT_EQ(raise(STATUS_INTEGER_OVERFLOW, eip), EXCEPTION_CONTINUE_EXECUTION)
        << "record " << i + 1;
    EXPECT_EQ(EXCEPTEIP[i], reinterpret_cast<void*>(eip));
  }
  EXPECT_EQ(EXCEPTLEVEL, 16);
  const DWORD eip = ORDINARY_CODE.address();
  EXPECT_EQ(raise(STATUS_INTEGER_DIVIDE_BY_ZERO, eip), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(EXCEPTLEVEL, 16);
  EXPECT_EQ(context.Eip, eip);
  EXPECT_EQ(EXCEPTERROR[15], 215);
}

TEST_F(ExceptionFilter, AnIllegalInstructionInTheSseProbeSkipsItAndClearsTheSupport) {
  SSE_CHECK = true;
  OS_SUPPORTS_SSE = true;
  const DWORD eip = ORDINARY_CODE.address();
  EXPECT_EQ(raise(STATUS_ILLEGAL_INSTRUCTION, eip), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(context.Eip, eip + 3);
  EXPECT_FALSE(OS_SUPPORTS_SSE);
  EXPECT_EQ(EXCEPTLEVEL, 0);
  // another exception during the probe is an error as always
  OS_SUPPORTS_SSE = true;
  EXPECT_EQ(raise(STATUS_ACCESS_VIOLATION, eip), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_TRUE(OS_SUPPORTS_SSE);
  EXPECT_EQ(EXCEPTERROR[0], 216);
}

TEST_F(ExceptionFilter, AnAccessViolationAtAPrefetchRunsItAgainWithoutARecord) {
  const CodeBytes prefetch({0x3E, 0x0F, 0x18, 0x08});  // prefetcht0 %ds:(%eax)
  EXPECT_EQ(raise(STATUS_ACCESS_VIOLATION, prefetch.address()), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(context.Eip, prefetch.address());
  EXPECT_EQ(EXCEPTLEVEL, 0);
  // at the same bytes another exception is an error
  EXPECT_EQ(raise(STATUS_INTEGER_DIVIDE_BY_ZERO, prefetch.address()), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(EXCEPTLEVEL, 1);
}

std::vector<uint8_t> prefixed(int prefixes, std::vector<uint8_t> opcode) {
  static const uint8_t kinds[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
  std::vector<uint8_t> code;
  for (int i = 0; i < prefixes; ++i) code.push_back(kinds[i % sizeof kinds]);
  code.insert(code.end(), opcode.begin(), opcode.end());
  return code;
}

struct PrefetchCase {
  const char* name;
  std::vector<uint8_t> code;
  bool prefetch;
};

TEST(IsPrefetch, AllowsFourteenPrefixesBeforeTheTwoPrefetchOpcodes) {
  fake::reset();
  const PrefetchCase cases[] = {
      {"0F 18", prefixed(0, {0x0F, 0x18, 0x00}), true},
      {"0F 0D", prefixed(0, {0x0F, 0x0D, 0x08}), true},
      {"every prefix, then 0F 18", prefixed(11, {0x0F, 0x18, 0x00}), true},
      {"14 prefixes, then 0F 18", prefixed(14, {0x0F, 0x18, 0x00}), true},
      {"14 prefixes, then 0F 0D", prefixed(14, {0x0F, 0x0D, 0x00}), true},
      {"15 prefixes, then 0F 18", prefixed(15, {0x0F, 0x18, 0x00}), false},
      {"0F 19", prefixed(0, {0x0F, 0x19, 0x00}), false},
      {"a prefix-like byte that is no prefix", prefixed(0, {0x2F, 0x0F, 0x18}), false},
      {"0F alone, then a prefix", prefixed(2, {0x0F, 0x66, 0x18}), false},
      {"an ordinary load", prefixed(0, {0x8B, 0x00}), false},
  };
  for (const PrefetchCase& c : cases) {
    const CodeBytes code(c.code);
    EXPECT_EQ(IS_PREFETCH(code.bytes), c.prefetch) << c.name;
  }
}

TEST(IsPrefetch, UnreadableMemoryIsNoPrefetch) {
  fake::reset();
  const CodeBytes code({0x0F, 0x18, 0x00});
  ASSERT_TRUE(IS_PREFETCH(code.bytes));
  // the 16 bytes read must all be there: the last one missing is enough
  fake::add_unreadable(code.bytes + 15, 1);
  EXPECT_FALSE(IS_PREFETCH(code.bytes));
  EXPECT_EQ(fake::count_calls("ReadProcessMemory"), 2);
}

// What the error entry saw when the resumption entered it, noted by ERRORPROC.
struct Entered {
  int32_t number;
  void* address;
  void* frame;
  void* return_address;  // of the error entry's own frame: a call from the fault
  void* caller_frame;    // the frame the error entry's frame links to
  uint8_t level;
  uint16_t control_word;
  uint16_t status_word;
  void* frame_cells[2];  // of the frame handed over, read while it still lies on the stack
};
Entered entered;

__attribute__((noinline)) void note_entry(int32_t number, void* address, void* frame) {
  void** own = static_cast<void**>(__builtin_frame_address(0));
  void** entry_frame = static_cast<void**>(own[0]);  // HANDLEERRORADDRFRAME's
  entered = {number,
             address,
             frame,
             entry_frame[1],
             entry_frame[0],
             EXCEPTLEVEL,
             x87_control_word(),
             x87_status_word(),
             {static_cast<void**>(frame)[0], static_cast<void**>(frame)[1]}};
}

// The frame of the "faulting" function: its caller link is null, so the dump stops there.
void* fault_frame[2] = {nullptr, reinterpret_cast<void*>(0x00402000)};

// Resumes as the system would: at the resumption point, with the faulting frame in %ebp.
[[noreturn]] void resume_with_faulting_frame() {
  __asm__ volatile("movl %0, %%ebp\n\tjmp *%1" : : "r"(fault_frame), "r"(RESUMPTION));
  __builtin_unreachable();
}

// The x87 unit with a flag set, as after a fault: a masked division by zero.
void dirty_x87() {
  const uint16_t all_masked = 0x037F;
  const double zero = 0.0;
  __asm__ volatile("fninit\n\tfldcw %0\n\tfld1\n\tfdivl %1\n\tfstp %%st(0)"
                   :
                   : "m"(all_masked), "m"(zero));
}

TEST_F(ExceptionFilter, TheResumptionPopsTheRecordResetsTheUnitAndEntersTheErrorEntry) {
  const CodeBytes first_fault({0x8B, 0x00}), second_fault({0xF7, 0xF9});
  ASSERT_EQ(raise(STATUS_ACCESS_VIOLATION, first_fault.address()), EXCEPTION_CONTINUE_EXECUTION);
  ASSERT_EQ(raise(STATUS_INTEGER_DIVIDE_BY_ZERO, second_fault.address()),
            EXCEPTION_CONTINUE_EXECUTION);
  ERRORPROC = note_entry;
  dirty_x87();
  ASSERT_NE(x87_status_word() & 0x4, 0);
  EXPECT_EQ(fake::run_to_exit(resume_with_faulting_frame), 200);
  EXPECT_EQ(entered.number, 200);
  EXPECT_EQ(entered.address, second_fault.bytes);
  EXPECT_EQ(entered.frame, fault_frame);
  EXPECT_EQ(entered.return_address, second_fault.bytes);
  EXPECT_EQ(entered.caller_frame, fault_frame);
  EXPECT_EQ(entered.level, 1);
  EXPECT_EQ(entered.control_word, 0x1332);
  EXPECT_EQ(entered.status_word & 0x3F, 0);
  EXPECT_EQ(ERRORADDR, second_fault.bytes);
  EXPECT_EQ(ERRORBASE, fault_frame);
}

// An access violation at the instruction's own address is a jump to where no code is. With
// an address of the image in the cell at the stack pointer it came by a call: the resumption
// that first builds the frame the callee would have built is chosen.
TEST_F(ExceptionFilter, ACallToNowhereResumesThroughTheCallersFrame) {
  const DWORD FROM_NOWHERE = reinterpret_cast<DWORD>(&JUMPFROMNOWHERE);
  static void* stack[1] = {reinterpret_cast<void*>(0x00403000)};
  const struct {
    const char* name;
    DWORD eip;
    DWORD fault_address;
    DWORD parameters;
    bool module;      // the return address lies in a module
    bool unreadable;  // the cell at the stack pointer cannot be read
    DWORD resumption;
  } cases[] = {
      {"a call through a null pointer", 0, 0, 2, true, false, FROM_NOWHERE},
      {"a call through a wild pointer", 0xBAD0, 0xBAD0, 2, true, false, FROM_NOWHERE},
      {"a load from elsewhere", ORDINARY_CODE.address(), 0x10, 2, true, false, RESUMPTION},
      {"a fault without its address", 0, 0, 0, true, false, RESUMPTION},
      {"a stack cell that names no module", 0, 0, 2, false, false, RESUMPTION},
      {"a stack cell that cannot be read", 0, 0, 2, true, true, RESUMPTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.module) fake::set_module(reinterpret_cast<void*>(0x00400000), "C:\\app\\a.exe");
    fake::add_unreadable(nullptr, 16);  // the prefetch test reads at the address
    fake::add_unreadable(reinterpret_cast<void*>(0xBAD0), 16);
    if (c.unreadable) fake::add_unreadable(stack, sizeof stack);
    record.NumberParameters = c.parameters;
    record.ExceptionInformation[0] = 8;  // an instruction fetch
    record.ExceptionInformation[1] = c.fault_address;
    context.Esp = reinterpret_cast<DWORD>(stack);
    EXPECT_EQ(raise(STATUS_ACCESS_VIOLATION, c.eip), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(context.Eip, c.resumption);
    EXCEPTLEVEL = 0;
  }
}

// Resumes as after a call to nowhere: the call's return address at the stack pointer, the
// caller's frame in %ebp.
[[noreturn]] void resume_after_call_to_nowhere() {
  __asm__ volatile("movl %0, %%ebp\n\tpushl %1\n\tjmp *%2"
                   :
                   : "r"(fault_frame), "r"(0x00403000), "r"(&JUMPFROMNOWHERE));
  __builtin_unreachable();
}

TEST_F(ExceptionFilter, AfterACallToNowhereTheErrorEntryGetsTheFrameNamingTheCaller) {
  fake::add_unreadable(nullptr, 16);
  record.NumberParameters = 2;
  record.ExceptionInformation[1] = 0;
  ASSERT_EQ(raise(STATUS_ACCESS_VIOLATION, 0), EXCEPTION_CONTINUE_EXECUTION);
  ERRORPROC = note_entry;
  EXPECT_EQ(fake::run_to_exit(resume_after_call_to_nowhere), 216);
  EXPECT_EQ(entered.address, nullptr);
  EXPECT_EQ(entered.frame_cells[0], static_cast<void*>(fault_frame)) << "the caller's frame";
  EXPECT_EQ(entered.frame_cells[1], reinterpret_cast<void*>(0x00403000)) << "into the caller";
  EXPECT_TRUE(ERRORFAULT);
}

TEST_F(ExceptionFilter, WithoutTheResetFlagTheResumptionLeavesTheUnitAlone) {
  ASSERT_EQ(raise(STATUS_INTEGER_OVERFLOW), EXCEPTION_CONTINUE_EXECUTION);
  ERRORPROC = note_entry;
  dirty_x87();
  EXPECT_EQ(fake::run_to_exit(resume_with_faulting_frame), 215);
  EXPECT_EQ(entered.number, 215);
  EXPECT_EQ(entered.level, 0);
  EXPECT_EQ(entered.control_word, 0x033F);
  EXPECT_NE(entered.status_word & 0x4, 0);
}

TEST_F(ExceptionFilter, TheFloatingPointSetUpLoadsTheControlWordAndWithSseMxcsr) {
  restore_host_fpu();
  SYSRESETFPU();
  EXPECT_EQ(x87_control_word(), DEFAULT8087CW);
  // until the probe has found SSE usable MXCSR is left alone: without SSE its load faults
  SYSINITFPU();
  if (SSE_SUPPORT()) EXPECT_EQ(mxcsr() & 0xFFFF, 0x1F80u);
  SYSINITCPU();
  EXPECT_EQ(HAS_SSE_SUPPORT, SSE_SUPPORT());
  EXPECT_FALSE(SSE_CHECK);
  EXPECT_EQ(x87_control_word(), 0x1332);
  if (HAS_SSE_SUPPORT) {
    EXPECT_EQ(mxcsr() & 0xFFFF, 0x1900u);
  }
}

TEST_F(ExceptionFilter, TheHandlersAreTheFilterFromEntryToExit) {
  INSTALL_EXCEPTION_HANDLERS();
  EXPECT_EQ(fake::registered_filter(), &SYSWIN32_I386_EXCEPTION_HANDLER);
  REMOVE_EXCEPTION_HANDLERS();
  EXPECT_EQ(fake::registered_filter(), nullptr);
}

}  // namespace
