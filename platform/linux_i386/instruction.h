// The faulting instruction as the Linux stand-in reads it: the divisor of a DIV or IDIV, and
// whether an instruction is one only the kernel may run. Header only: the hosted tests use it.
#pragma once

#include <stdint.h>

// Copies count bytes of the own process at address; gives false when they cannot be read.
typedef bool (*read_memory_func)(uint32_t address, void* bytes, uint32_t count);

// The general registers at the fault, in the order of the register numbers of ModRM and SIB.
struct x86_registers {
  uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
};

enum divisor_kind { divisor_unknown, divisor_zero, divisor_nonzero };

static const int32_t max_instruction_length = 15;

// The bytes of one instruction and what its prefixes say.
struct x86_instruction {
  uint8_t bytes[max_instruction_length];
  int32_t length;          // bytes that could be read, up to 15
  int32_t opcode;          // position of the first byte after the prefixes
  bool operand_size;       // 0x66: 16-bit operands
  bool address_size;       // 0x67: 16-bit addressing
  bool segment_with_base;  // 0x64 or 0x65: FS or GS, whose base the stand-in cannot know
};

static inline bool is_x86_prefix(uint8_t byte) {
  switch (byte) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

// Reads the instruction at address and passes over its prefixes; the bytes that exist are
// kept even where the instruction ends near unreadable memory.
static inline void fetch_x86_instruction(uint32_t address, read_memory_func read,
                                         x86_instruction* insn) {
  insn->length = 0;
  if (read(address, insn->bytes, max_instruction_length)) {
    insn->length = max_instruction_length;
  } else {
    while (insn->length < max_instruction_length &&
           read(address + insn->length, &insn->bytes[insn->length], 1))
      ++insn->length;
  }
  insn->operand_size = insn->address_size = insn->segment_with_base = false;
  insn->opcode = 0;
  while (insn->opcode < insn->length && is_x86_prefix(insn->bytes[insn->opcode])) {
    uint8_t prefix = insn->bytes[insn->opcode++];
    if (prefix == 0x66) insn->operand_size = true;
    if (prefix == 0x67) insn->address_size = true;
    if (prefix == 0x64 || prefix == 0x65) insn->segment_with_base = true;
  }
}

// Gives the byte at position i of the instruction, or -1 past the bytes that could be read.
static inline int32_t x86_byte(const x86_instruction* insn, int32_t i) {
  return i < insn->length ? insn->bytes[i] : -1;
}

static inline uint32_t x86_register(const x86_registers* regs, int32_t number) {
  const uint32_t values[8] = {regs->eax, regs->ecx, regs->edx, regs->ebx,
                              regs->esp, regs->ebp, regs->esi, regs->edi};
  return values[number & 7];
}

// Gives the little-endian value of count bytes at position i, one byte sign-extended as a
// displacement is; false past the bytes read.
static inline bool x86_immediate(const x86_instruction* insn, int32_t i, int32_t count,
                                 uint32_t* value) {
  if (i + count > insn->length) return false;
  *value = 0;
  for (int32_t k = count - 1; k >= 0; --k) *value = (*value << 8) | insn->bytes[i + k];
  if (count == 1) *value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*value)));
  return true;
}

// Gives the address of the memory operand whose ModRM byte is at position i (32-bit
// addressing; mod is not 3); false when its bytes are missing.
static inline bool x86_memory_operand(const x86_instruction* insn, int32_t i,
                                      const x86_registers* regs, uint32_t* address) {
  int32_t modrm = x86_byte(insn, i);
  int32_t mod = modrm >> 6, rm = modrm & 7;
  int32_t next = i + 1;
  uint32_t base = 0;
  if (rm == 4) {  // a SIB byte follows
    int32_t sib = x86_byte(insn, next++);
    if (sib < 0) return false;
    int32_t scale = sib >> 6, index = (sib >> 3) & 7, base_reg = sib & 7;
    if (index != 4) base = x86_register(regs, index) << scale;  // index 4: none
    if (base_reg == 5 && mod == 0) {
      uint32_t disp;
      if (!x86_immediate(insn, next, 4, &disp)) return false;
      next += 4;
      base += disp;
    } else {
      base += x86_register(regs, base_reg);
    }
  } else if (rm == 5 && mod == 0) {  // a 32-bit displacement alone
    if (!x86_immediate(insn, next, 4, &base)) return false;
    next += 4;
  } else {
    base = x86_register(regs, rm);
  }
  uint32_t disp = 0;
  if (mod == 1 && !x86_immediate(insn, next, 1, &disp)) return false;
  if (mod == 2 && !x86_immediate(insn, next, 4, &disp)) return false;
  *address = base + disp;
  return true;
}

// Gives whether the DIV or IDIV at address divides by zero. Unknown when the bytes are no
// such division, or its operand cannot be found or read.
static inline divisor_kind x86_divisor(uint32_t address, const x86_registers* regs,
                                       read_memory_func read) {
  x86_instruction insn;
  fetch_x86_instruction(address, read, &insn);
  int32_t opcode = x86_byte(&insn, insn.opcode);
  int32_t modrm = x86_byte(&insn, insn.opcode + 1);
  if ((opcode != 0xF6 && opcode != 0xF7) || modrm < 0) return divisor_unknown;
  int32_t operation = (modrm >> 3) & 7;
  if (operation != 6 && operation != 7) return divisor_unknown;  // /6 DIV, /7 IDIV
  uint32_t width = opcode == 0xF6 ? 1 : insn.operand_size ? 2 : 4;
  uint32_t divisor = 0;
  if ((modrm >> 6) == 3) {
    int32_t rm = modrm & 7;
    divisor = x86_register(regs, rm);
    // the byte registers: AL, CL, DL, BL, then AH, CH, DH, BH
    if (width == 1 && rm >= 4) divisor = x86_register(regs, rm - 4) >> 8;
  } else {
    uint32_t operand;
    if (insn.address_size || insn.segment_with_base) return divisor_unknown;
    if (!x86_memory_operand(&insn, insn.opcode + 1, regs, &operand)) return divisor_unknown;
    if (!read(operand, &divisor, width)) return divisor_unknown;
  }
  uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return (divisor & mask) == 0 ? divisor_zero : divisor_nonzero;
}

// Gives true when the instruction at address is one that raises a general-protection fault
// outside the kernel because it is privileged: HLT, CLI, STI, port I/O, the loads of the
// descriptor tables and control registers, the cache and model-specific-register operations.
static inline bool x86_is_privileged(uint32_t address, read_memory_func read) {
  static const uint8_t one_byte[] = {0x6C, 0x6D, 0x6E, 0x6F, 0xE4, 0xE5, 0xE6, 0xE7,
                                     0xEC, 0xED, 0xEE, 0xEF, 0xF4, 0xFA, 0xFB};
  static const uint8_t two_byte[] = {0x06, 0x08, 0x09, 0x20, 0x21, 0x22, 0x23, 0x30, 0x32, 0x35};
  x86_instruction insn;
  fetch_x86_instruction(address, read, &insn);
  int32_t opcode = x86_byte(&insn, insn.opcode);
  for (uint8_t b : one_byte)
    if (opcode == b) return true;
  if (opcode != 0x0F) return false;
  int32_t second = x86_byte(&insn, insn.opcode + 1);
  for (uint8_t b : two_byte)
    if (second == b) return true;
  int32_t modrm = x86_byte(&insn, insn.opcode + 2);
  if (modrm < 0) return false;
  int32_t mod = modrm >> 6, reg = (modrm >> 3) & 7;
  if (second == 0x00) return reg == 2 || reg == 3;  // LLDT, LTR
  if (second == 0x01) {
    if (reg == 6) return true;  // LMSW
    // LGDT, LIDT, INVLPG take memory; with a register the same bytes are other instructions
    return mod != 3 && (reg == 2 || reg == 3 || reg == 7);
  }
  return false;
}
