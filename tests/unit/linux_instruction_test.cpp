// The Linux stand-in's reading of a faulting instruction: the divisor of DIV and IDIV in
// every operand form, and the privileged instructions behind a general-protection fault.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/linux_i386/instruction.h"

namespace {

// The memory the reader may see: the code under test and the data its operands name.
struct Region {
  // A half-open range: the byte at start is inside, the one at start + size is not.
  uint32_t start, size;
};
// Global because the reader is handed to the code under test as a plain function, with no argument
// that could carry state. SetUp refills it before each test.
std::vector<Region> readable;

// Succeeds when one region holds the whole range; a range running from one region into another is
// refused. On failure nothing is written to bytes.
bool read_test_memory(uint32_t address, void* bytes, uint32_t count) {
  // The lower bound is tested first so that the unsigned subtraction cannot wrap. Four bytes
  // wanted at offset 30 of the 32-byte code give 30 + 4 = 34 > 32, a refusal.
  for (const Region& r : readable)
    if (address >= r.start && address - r.start + count <= r.size) {
      memcpy(bytes, reinterpret_cast<const void*>(address), count);
      return true;
    }
  return false;
}

// The cast compiles only where a pointer fits in 32 bits, so this test needs a 32-bit target.
uint32_t address_of(const void* p) { return reinterpret_cast<uint32_t>(p); }

// Little-endian bytes of a 32-bit value, for displacements.
std::vector<uint8_t> le32(uint32_t v) {
  // The lowest byte comes first: 0x100 becomes 00 01 00 00.
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Joins opcode bytes and a displacement. The left operand is taken by value, so appending leaves
// the caller's vector alone. The tests must stay in this namespace to find the operator, since its
// operand types belong to std.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Divisors in memory: zero at [0], not zero at [1]; only the low byte and word of [2] are zero.
uint32_t data[3] = {0, 7, 0x01000000};
const uint32_t ZERO_AT = address_of(&data[0]);
// Four bytes above ZERO_AT, which the scaled-index cases rely on: base ZERO_AT with index 1 and
// scale 4 lands here.
const uint32_t NONZERO_AT = address_of(&data[1]);
// The bytes are 00 00 00 01, so a 16-bit read gives zero and a 32-bit read does not. That shows
// whether the operand-size prefix was honoured.
const uint32_t HIGH_ONLY_AT = address_of(&data[2]);

class Instruction : public ::testing::Test {
 protected:
  // Must hold the longest instruction of the tables, 7 bytes; place() does not check the size.
  uint8_t code[32];

  void SetUp() override {
    // Assigned afresh because each test runs on its own fixture object, whose code may lie at
    // another address.
    readable = {{address_of(code), sizeof code}, {address_of(data), sizeof data}};
  }
  // Places the bytes at the end of the readable code, so that nothing is read beyond them.
  uint32_t place(const std::vector<uint8_t>& bytes) {
    // A two-byte instruction starts at code[30] and ends at code[31], the last readable byte.
    uint8_t* at = code + sizeof code - bytes.size();
    // Wipes the previous case's bytes, as one buffer serves a whole table. It has to precede the
    // copy.
    memset(code, 0xCC, sizeof code);
    memcpy(at, bytes.data(), bytes.size());
    return address_of(at);
  }
};

struct DivisorCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // Registers at the fault; {} in the table means all zero.
  x86_registers regs;
  divisor_kind expected;
};

// The parameters follow no encoding order, so count positions when adding a case: the fourth is
// ebp, the sixth esp. Registers without a parameter stay zero.
x86_registers regs_with(uint32_t eax, uint32_t ecx, uint32_t ebx = 0, uint32_t ebp = 0,
                        uint32_t esi = 0, uint32_t esp = 0) {
  x86_registers r = {};
  r.eax = eax;
  r.ecx = ecx;
  r.ebx = ebx;
  r.ebp = ebp;
  r.esi = esi;
  r.esp = esp;
  return r;
}

TEST_F(Instruction, TheDivisorOfEveryOperandFormTellsZeroFromNonZero) {
  // The middle three bits of the byte after the opcode pick the operation: 0xF9 is 11 111 001,
  // IDIV of register 1 (ecx); 0xF1 has 6 there, DIV; 0xE9 has 5, IMUL, hence unknown. In the
  // scaled case with disp32, ZERO_AT - 8 + 2 * 8 is HIGH_ONLY_AT, whose 32-bit value is not zero.
  // The displacement cut short runs into the end of the readable code.
  const DivisorCase cases[] = {
      {"idiv %ecx, 0", {0xF7, 0xF9}, regs_with(0, 0), divisor_zero},
      {"idiv %ecx, -1", {0xF7, 0xF9}, regs_with(0, 0xFFFFFFFF), divisor_nonzero},
      {"div %ecx, 0", {0xF7, 0xF1}, regs_with(0, 0), divisor_zero},
      {"idiv %eax by itself", {0xF7, 0xF8}, regs_with(5, 0), divisor_nonzero},
      {"div %cl reads the low byte", {0xF6, 0xF1}, regs_with(0, 0x100), divisor_zero},
      {"div %ah reads the second byte", {0xF6, 0xF4}, regs_with(0x00FF, 0), divisor_zero},
      {"div %ah, not zero", {0xF6, 0xF4}, regs_with(0x0100, 0), divisor_nonzero},
      {"div %bh", {0xF6, 0xF7}, regs_with(0, 0, 0xFF00), divisor_nonzero},
      {"idiv %cx reads 16 bits", {0x66, 0xF7, 0xF9}, regs_with(0, 0x10000), divisor_zero},
      {"idiv disp32, zero", std::vector<uint8_t>{0xF7, 0x3D} + le32(ZERO_AT), {}, divisor_zero},
      {"idiv disp32, not zero",
       std::vector<uint8_t>{0xF7, 0x3D} + le32(NONZERO_AT),
       {},
       divisor_nonzero},
      {"idivw disp32 reads 16 bits",
       std::vector<uint8_t>{0x66, 0xF7, 0x3D} + le32(HIGH_ONLY_AT),
       {},
       divisor_zero},
      {"idivl disp32 reads 32 bits",
       std::vector<uint8_t>{0xF7, 0x3D} + le32(HIGH_ONLY_AT),
       {},
       divisor_nonzero},
      {"idiv (%ecx)", {0xF7, 0x39}, regs_with(0, ZERO_AT), divisor_zero},
      {"idiv 8(%ebp)", {0xF7, 0x7D, 0x08}, regs_with(0, 0, 0, NONZERO_AT - 8), divisor_nonzero},
      {"idiv -4(%ebp)", {0xF7, 0x7D, 0xFC}, regs_with(0, 0, 0, ZERO_AT + 4), divisor_zero},
      {"idiv disp32(%ebx)", std::vector<uint8_t>{0xF7, 0xBB} + le32(0x100),
       regs_with(0, 0, NONZERO_AT - 0x100), divisor_nonzero},
      {"idiv (%esi,%ecx,4)", {0xF7, 0x3C, 0x8E}, regs_with(0, 1, 0, 0, ZERO_AT), divisor_nonzero},
      {"idiv (%esi,%ecx,4), zero",
       {0xF7, 0x3C, 0x8E},
       regs_with(0, 0, 0, 0, ZERO_AT),
       divisor_zero},
      {"idiv 4(%esp)",
       {0xF7, 0x7C, 0x24, 0x04},
       regs_with(0, 0, 0, 0, 0, ZERO_AT - 4),
       divisor_zero},
      {"idiv disp32(,%ecx,8)", std::vector<uint8_t>{0xF7, 0x3C, 0xCD} + le32(ZERO_AT - 8),
       regs_with(0, 2, 0, 0, 0), divisor_nonzero},
      {"a data-segment override changes nothing",
       std::vector<uint8_t>{0x3E, 0xF7, 0x3D} + le32(ZERO_AT),
       {},
       divisor_zero},
      {"%fs: has a base the reader cannot know",
       {0x64, 0xF7, 0x39},
       regs_with(0, ZERO_AT),
       divisor_unknown},
      {"16-bit addressing is not read", {0x67, 0xF7, 0x39}, regs_with(0, ZERO_AT), divisor_unknown},
      {"an operand that cannot be read",
       std::vector<uint8_t>{0xF7, 0x3D} + le32(16),
       {},
       divisor_unknown},
      {"a displacement cut short", {0xF7, 0x3D, 0x00, 0x10}, {}, divisor_unknown},
      {"imul is no division", {0xF7, 0xE9}, regs_with(0, 0), divisor_unknown},
      {"neither is a nop", {0x90}, {}, divisor_unknown},
  };
  for (const DivisorCase& c : cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells
    // which one failed.
    EXPECT_EQ(x86_divisor(place(c.bytes), &c.regs, read_test_memory), c.expected) << c.name;
  }
}

// Address 16 lies in neither region, so even the first opcode byte cannot be fetched. The divisor
// has a value for "unknown"; the privilege check has just true and false, and must answer false.
TEST_F(Instruction, UnreadableCodeHasNoDivisor) {
  x86_registers regs = {};
  EXPECT_EQ(x86_divisor(16, &regs, read_test_memory), divisor_unknown);
  EXPECT_FALSE(x86_is_privileged(16, read_test_memory));
}

struct PrivilegeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool privileged;
};

// Every opcode of the privileged list, and unprivileged neighbours of them.
TEST_F(Instruction, PrivilegedInstructionsAreTold) {
  // Behind 0F 00 and 0F 01 the next byte decides. 0x15 (00 010 101) and 0xD0 (11 010 000) share
  // the middle bits 010, yet the memory form is LGDT and the register form XGETBV. Register forms
  // cannot be ruled out wholesale, though: 0xF0 is LMSW, which is privileged.
  const PrivilegeCase cases[] = {
      {"hlt", {0xF4}, true},
      {"cli", {0xFA}, true},
      {"sti", {0xFB}, true},
      {"in (%dx), %al", {0xEC}, true},
      {"out %al, $0x80", {0xE6, 0x80}, true},
      {"outw behind a prefix", {0x66, 0xEF}, true},
      {"rep insb", {0xF3, 0x6C}, true},
      {"lgdt disp32", {0x0F, 0x01, 0x15, 0, 0, 0, 0}, true},
      {"lidt (%eax)", {0x0F, 0x01, 0x18}, true},
      {"invlpg (%eax)", {0x0F, 0x01, 0x38}, true},
      {"lmsw %ax", {0x0F, 0x01, 0xF0}, true},
      {"lldt %ax", {0x0F, 0x00, 0xD0}, true},
      {"ltr %ax", {0x0F, 0x00, 0xD8}, true},
      {"mov %cr0, %eax", {0x0F, 0x20, 0xC0}, true},
      {"wrmsr", {0x0F, 0x30}, true},
      {"wbinvd", {0x0F, 0x09}, true},
      {"xgetbv shares lgdt's opcode", {0x0F, 0x01, 0xD0}, false},
      {"sldt is allowed", {0x0F, 0x00, 0xC0}, false},
      {"int $0x0d is a gate fault, no privilege", {0xCD, 0x0D}, false},
      {"a plain load", {0x8B, 0x00}, false},
      {"a second byte cut short", {0x0F}, false},
      {"insb", {0x6C}, true},
      {"insl", {0x6D}, true},
      {"outsb", {0x6E}, true},
      {"outsl", {0x6F}, true},
      {"in $0x60, %al", {0xE4, 0x60}, true},
      {"in $0x60, %eax", {0xE5, 0x60}, true},
      {"out %eax, $0x80", {0xE7, 0x80}, true},
      {"in (%dx), %eax", {0xED}, true},
      {"out %al, (%dx)", {0xEE}, true},
      {"out %eax, (%dx)", {0xEF}, true},
      {"clts", {0x0F, 0x06}, true},
      {"invd", {0x0F, 0x08}, true},
      {"mov %dr0, %eax", {0x0F, 0x21, 0xC0}, true},
      {"mov %eax, %cr0", {0x0F, 0x22, 0xC0}, true},
      {"mov %eax, %dr0", {0x0F, 0x23, 0xC0}, true},
      {"rdmsr", {0x0F, 0x32}, true},
      {"sysexit", {0x0F, 0x35}, true},
      {"imul $1, (%eax), %eax", {0x6B, 0x00, 0x01}, false},
      {"push $1", {0x6A, 0x01}, false},
      {"loop", {0xE2, 0x00}, false},
      {"jmp short", {0xEB, 0x00}, false},
      {"call", {0xE8, 0, 0, 0, 0}, false},
      {"cmc", {0xF5}, false},
      {"clc", {0xF8}, false},
      {"cld", {0xFC}, false},
      {"syscall", {0x0F, 0x05}, false},
      {"ud2", {0x0F, 0x0B}, false},
      {"mov %tr0, %eax is no instruction of the list", {0x0F, 0x24, 0xC0}, false},
      {"rdtsc", {0x0F, 0x31}, false},
      {"rdpmc", {0x0F, 0x33}, false},
      {"sysenter", {0x0F, 0x34}, false},
      {"rdtscp shares invlpg's opcode", {0x0F, 0x01, 0xF9}, false},
      {"sgdt (%eax)", {0x0F, 0x01, 0x00}, false},
      {"sidt (%eax)", {0x0F, 0x01, 0x08}, false},
      {"smsw %ax", {0x0F, 0x01, 0xE0}, false},
      {"str %ax", {0x0F, 0x00, 0xC8}, false},
      {"verr %ax", {0x0F, 0x00, 0xE0}, false},
  };
  for (const PrivilegeCase& c : cases) {
    // A lone 0F sits on the last readable byte, so fetching its second byte fails and the expected
    // answer is false.
    EXPECT_EQ(x86_is_privileged(place(c.bytes), read_test_memory), c.privileged) << c.name;
  }
}

}  // namespace
