// Builds DWARF sections in memory for the tests of the DWARF lookup: line programs of
// versions 2 to 5 with their tables, and a unit of ".debug_info" with functions and inlined
// calls, its abbreviations and strings.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/stabs_assembler.h"

namespace dwarf_asm {

// Little-endian bytes, LEB128 and strings, appended in order.
struct Bytes {
  std::string s;
  Bytes& u8(uint32_t v);
  Bytes& u16(uint32_t v);
  Bytes& u32(uint32_t v);
  Bytes& uleb(uint64_t v);
  Bytes& sleb(int64_t v);
  Bytes& str(const std::string& text);  // with its NUL
  Bytes& raw(const std::string& bytes);
};

// The opcodes of a line program for a header with the default line base, range and opcode base.
struct Program {
  Bytes b;
  Program& set_address(uint32_t a);
  Program& advance_pc(uint32_t n);
  Program& advance_line(int32_t n);
  Program& set_file(uint32_t file);
  Program& copy();
  Program& special(uint32_t address_advance, int32_t line_advance);  // one row
  Program& const_add_pc();
  Program& fixed_advance_pc(uint16_t n);
  Program& end_sequence();
};

const int8_t LINE_BASE = -5;
const uint8_t LINE_RANGE = 14;
const uint8_t OPCODE_BASE = 13;

struct File {
  std::string name;
  uint32_t dir;
};

// A line program with its header. Before DWARF 5 directories and files are numbered from 1;
// in DWARF 5 from 0, directory 0 being the compilation directory.
struct LineTable {
  uint16_t version = 4;
  std::vector<std::string> dirs;
  std::vector<File> files;
  uint32_t path_form = 0x08;       // DWARF 5: DW_FORM_string, DW_FORM_line_strp or DW_FORM_strp
  uint32_t dir_index_form = 0x0f;  // DWARF 5: DW_FORM_udata, data1 or data2
  bool md5 = false;                // DWARF 5: a DW_FORM_data16 checksum in every file entry
  uint8_t opcode_base = OPCODE_BASE;
  std::string opcode_lengths;  // the argument counts, when not the standard ones
  uint8_t line_range = LINE_RANGE;
  std::string program;
};

// The line program's bytes; its strings of the forms line_strp and strp go to the end of
// line_str and str.
std::string line_section(const LineTable& t, std::string* line_str, std::string* str);

struct Function {
  std::string name;
  std::string linkage_name;  // none when empty
  uint32_t low = 0, high = 0;
  bool high_as_address = false;  // DW_FORM_addr rather than an offset from low
  bool external = true;
  std::vector<Function> inlined;  // inlined calls inside, named through an abstract origin
  // an inlined call: the file number and line of the call in the function that holds it,
  // none when the line is 0; its abstract instance carries the linkage name
  uint32_t call_file = 0, call_line = 0;
};

struct Unit {
  uint16_t version = 4;  // 2 to 5
  std::string comp_dir;
  uint32_t low = 0, high = 0;
  uint32_t stmt_list = 0;
  std::vector<Function> functions;
};

// The unit's bytes in ".debug_info", with its abbreviations and strings.
std::string info_section(const Unit& u, std::string* abbrev, std::string* str);

// A ".debug_aranges" that lists the range [low, high) for the unit at offset 0.
std::string aranges_section(uint32_t low, uint32_t high);

// The tags, attributes and forms the assembler writes, and those tests write by hand.
enum : uint32_t {
  TAG_compile_unit = 0x11,
  TAG_subprogram = 0x2e,
  TAG_inlined_subroutine = 0x1d,
  AT_name = 0x03,
  AT_stmt_list = 0x10,
  AT_low_pc = 0x11,
  AT_high_pc = 0x12,
  AT_comp_dir = 0x1b,
  AT_inline = 0x20,
  AT_abstract_origin = 0x31,
  AT_external = 0x3f,
  AT_linkage_name = 0x6e,
  FORM_addr = 0x01,
  FORM_data1 = 0x0b,
  FORM_data4 = 0x06,
  FORM_string = 0x08,
  FORM_strp = 0x0e,
  FORM_flag = 0x0c,
  FORM_flag_present = 0x19,
  FORM_ref4 = 0x13,
  FORM_sec_offset = 0x17,
  AT_ranges = 0x55,
  AT_str_offsets_base = 0x72,
  AT_addr_base = 0x73,
  AT_rnglists_base = 0x74,
  FORM_udata = 0x0f,
  FORM_rnglistx = 0x23,
  FORM_strx1 = 0x25,
  FORM_addrx1 = 0x29,
  AT_call_file = 0x58,
  AT_call_line = 0x59,
  FORM_data2 = 0x05,
};

// An entry written by hand, attribute by attribute: the form of each and its value's bytes,
// for the forms the unit above does not write (range lists, indexed strings and addresses).
struct Attribute {
  uint32_t name, form;
  std::string value;
};
struct Entry {
  uint32_t tag;
  std::vector<Attribute> attributes;
  std::vector<Entry> children;
};

// A unit of the version (2 to 5, addresses of 4 bytes) holding root and its children, each
// entry with an abbreviation of its own, appended to abbrev.
std::string unit_section(uint16_t version, const Entry& root, std::string* abbrev);

// The sections of a program whose DWARF holds one unit and its line program.
std::vector<stabs_asm::Section> sections(const Unit& u, const LineTable& t);

// An ELF image of the given sections, held by the fake platform as the program's file at
// stabs_asm::ELF_BASE.
void install(const std::vector<stabs_asm::Section>& sections);

}  // namespace dwarf_asm
