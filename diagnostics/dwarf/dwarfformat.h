// What the parts of the DWARF lookup share: blocks of a section held in static buffers,
// cursors that read through them and never past their end, LEB128, attribute forms and
// the strings they name.
#pragma once

#include <stdint.h>

#include "diagnostics/dwarf/dwarf.h"

// The bytes [start, start + count) of one section, in a fixed buffer; refilled from E by
// the cursors that read it.
struct dwarf_block {
  const TDWARFSECTION* section;
  uint8_t* bytes;
  uint32_t capacity;
  uint32_t start;
  uint32_t count;  // 0: empty
};

// The blocks of one lookup, each over one section; list serves ".debug_aranges" first, then
// the range lists, then the symbols' names. Emptied when a lookup begins: nothing outlasts a
// backtrace line.
struct dwarf_blocks {
  dwarf_block line, info, abbrev, str, line_str, list, addr, str_offsets, symbols;
};
extern dwarf_blocks DWARFBLOCKS;

// The section, looked up in E when it has not been since the file was opened.
const TDWARFSECTION& dwarf_section(const TDWARFSECTION* section);
// As the end of a cursor: the end of its section.
const uint32_t SECTION_END = 0xFFFFFFFFu;

// Empties every block and binds each to its section.
void dwarf_blocks_reset(void);
// Binds the block to another section, emptying it.
void block_bind(dwarf_block* b, const TDWARFSECTION* section);

// Reads a section from offset on, never at or past end. A read that would pass end, or a
// value that cannot be, makes the cursor bad: from then on every read gives 0, so a loop
// over a damaged section ends at its bound.
struct dwarf_cursor {
  dwarf_block* block;
  uint32_t offset;
  uint32_t end;
  bool bad;
};

// A cursor at offset of the block's section, reading up to end, cut to the section's length;
// bad when offset lies beyond them.
dwarf_cursor cursor_at(dwarf_block* b, uint32_t offset, uint32_t end);
// The size bytes at the cursor, which moves past them, when its block holds them: the common
// case, taken without a call. Null, the cursor untouched, when it does not (or is bad).
__attribute__((always_inline)) inline const uint8_t* held(dwarf_cursor* c, uint32_t size) {
  const dwarf_block* b = c->block;
  uint32_t at = c->offset - b->start;
  if (c->bad || c->offset > c->end || size > c->end - c->offset || c->offset < b->start ||
      at > b->count || size > b->count - at)
    return nullptr;
  c->offset += size;
  return b->bytes + at;
}
// The slow paths, which fill the block from the file.
uint8_t read_u8(dwarf_cursor* c);
uint32_t read_uleb32(dwarf_cursor* c);
const uint8_t* read_bytes(dwarf_cursor* c, uint32_t size);

// The size bytes at the cursor (at most the block's capacity), which moves past them; null,
// with the cursor bad, when they do not lie before its end or the file does not hold them.
__attribute__((always_inline)) inline const uint8_t* get_bytes(dwarf_cursor* c, uint32_t size) {
  const uint8_t* p = held(c, size);
  return p != nullptr ? p : read_bytes(c, size);
}

__attribute__((always_inline)) inline uint8_t get_u8(dwarf_cursor* c) {
  const uint8_t* p = held(c, 1);
  return p != nullptr ? *p : read_u8(c);
}
uint16_t get_u16(dwarf_cursor* c);
uint32_t get_u32(dwarf_cursor* c);
uint32_t read_fixed(dwarf_cursor* c, uint32_t size);
// A little-endian value of 0 to 4 bytes.
__attribute__((always_inline)) inline uint32_t get_fixed(dwarf_cursor* c, uint32_t size) {
  const uint8_t* p = held(c, size);
  if (p == nullptr) return read_fixed(c, size);
  if (size == 4)
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
// Reads the 32-bit DWARF length of a unit, a line program or a set of ranges at the cursor;
// gives the offset of its end, or 0 (the cursor bad) for the 64-bit format or a length that
// runs past the cursor's end. The cursor's end becomes that end.
uint32_t get_unit_end(dwarf_cursor* c);
// LEB128: bits beyond 64 that are not zero make the cursor bad.
uint64_t get_uleb(dwarf_cursor* c);
int64_t get_sleb(dwarf_cursor* c);
// A LEB128 of one byte at the cursor, the common case (codes, attributes, forms, small
// numbers), which the cursor moves past; null, the cursor untouched, for any other.
__attribute__((always_inline)) inline const uint8_t* held_short_leb(dwarf_cursor* c) {
  const dwarf_block* b = c->block;
  uint32_t at = c->offset - b->start;
  if (c->bad || c->offset >= c->end || c->offset < b->start || at >= b->count ||
      b->bytes[at] >= 0x80u)
    return nullptr;
  c->offset += 1;
  return b->bytes + at;
}
// The unsigned LEB128 as a 32-bit count or offset: a larger one makes the cursor bad.
__attribute__((always_inline)) inline uint32_t get_uleb32(dwarf_cursor* c) {
  const uint8_t* p = held_short_leb(c);
  return p != nullptr ? *p : read_uleb32(c);
}
// Passes over an LEB128 at the cursor.
__attribute__((always_inline)) inline void skip_leb(dwarf_cursor* c) {
  if (held_short_leb(c) == nullptr) get_uleb(c);
}
__attribute__((always_inline)) inline void skip(dwarf_cursor* c, uint64_t count) {
  if (c->bad || c->offset > c->end || count > c->end - c->offset) {
    c->bad = true;
    return;
  }
  c->offset += static_cast<uint32_t>(count);
}
// Passes over a NUL-terminated string; gives its offset.
uint32_t skip_string(dwarf_cursor* c);

// Copies the NUL-terminated string at offset of the block's section into out, at most room
// bytes; gives its length. A string that the section ends before its NUL gives 0.
int32_t section_string(dwarf_block* b, uint32_t offset, char* out, int32_t room);

// The DWARF attribute forms that the lookup reads or passes over.
enum : uint32_t {
  DW_FORM_addr = 0x01,
  DW_FORM_block2 = 0x03,
  DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c,
  DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12,
  DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14,
  DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17,
  DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19,
  DW_FORM_strx = 0x1a,
  DW_FORM_addrx = 0x1b,
  DW_FORM_ref_sup4 = 0x1c,
  DW_FORM_strp_sup = 0x1d,
  DW_FORM_data16 = 0x1e,
  DW_FORM_line_strp = 0x1f,
  DW_FORM_ref_sig8 = 0x20,
  DW_FORM_implicit_const = 0x21,
  DW_FORM_loclistx = 0x22,
  DW_FORM_rnglistx = 0x23,
  DW_FORM_ref_sup8 = 0x24,
  DW_FORM_strx1 = 0x25,
  DW_FORM_strx2 = 0x26,
  DW_FORM_strx3 = 0x27,
  DW_FORM_strx4 = 0x28,
  DW_FORM_addrx1 = 0x29,
  DW_FORM_addrx2 = 0x2a,
  DW_FORM_addrx3 = 0x2b,
  DW_FORM_addrx4 = 0x2c,
  DW_FORM_GNU_addr_index = 0x1f01,
  DW_FORM_GNU_str_index = 0x1f02,
  DW_FORM_GNU_ref_alt = 0x1f20,
  DW_FORM_GNU_strp_alt = 0x1f21,
};

// What an attribute's value is, as far as the lookup cares.
enum dwarf_value_kind : uint8_t {
  V_NONE,         // absent, or of a form the lookup has no use for
  V_CONST,        // an unsigned constant (data forms, udata, flags)
  V_ADDR,         // an address
  V_ADDRX,        // an index into the unit's addresses in ".debug_addr"
  V_STRP,         // an offset in ".debug_str"
  V_LINE_STRP,    // an offset in ".debug_line_str"
  V_STRX,         // an index into the unit's string offsets
  V_INFO_STRING,  // a string inside ".debug_info", at an offset there
  V_LINE_STRING,  // a string inside ".debug_line", at an offset there
  V_REF,          // an entry, by its offset in ".debug_info"
  V_SEC_OFFSET,   // an offset in another section (a line program, a range list)
  V_RNGLISTX,     // an index into the unit's range list offsets
};

struct dwarf_value {
  dwarf_value_kind kind;
  uint32_t v;
};

// What a form's value means depends on the unit that holds it.
struct dwarf_unit {
  uint32_t start;  // offset of the unit's header in ".debug_info"
  uint32_t end;    // offset just after the unit
  uint16_t version;
  uint8_t address_size;    // 4: the lookup reads 32-bit programs only
  uint32_t abbrev_offset;  // its abbreviation table in ".debug_abbrev"
  uint32_t str_offsets_base;
  uint32_t addr_base;
  uint32_t rnglists_base;
  uint32_t base_address;  // the unit's low address: the base of its range lists
};

// Reads one value of form at the cursor (implicit: an implicit_const's value from its
// abbreviation); gives false, with the cursor bad, for a form it does not know.
bool read_form(dwarf_cursor* c, uint32_t form, int64_t implicit, const dwarf_unit* u,
               dwarf_value* out);
// Gives the 32-bit entry index of the table at base of the block's section (entries of the
// string offsets, addresses, range list offsets); base 0 means the unit names no table.
bool table_entry(dwarf_block* b, uint32_t base, uint32_t index, uint32_t* entry);
// The string a value names, into out (at most room bytes); gives its length, 0 when the
// value names no string.
int32_t value_string(const dwarf_value* v, const dwarf_unit* u, char* out, int32_t room);
// The address a value holds: an address, or one of the unit's indexed addresses. Gives false
// when it holds none.
bool value_address(const dwarf_value* v, const dwarf_unit* u, uint32_t* address);

// What a range holding no address gives.
const uint32_t NO_RANGE = 0;
// The size of the range that holds a, of an entry's low and high address or of its range
// list, and in start the range's first address; NO_RANGE when none does.
uint32_t pc_range_holding(const dwarf_value* low_pc, const dwarf_value* high_pc,
                          const dwarf_value* ranges, const dwarf_unit* u, uint32_t a,
                          uint32_t* start);

// The line of the line program at offset of ".debug_line" that a is reported on: gives true
// with its line and its file named as the tool chains name it, less the compilation directory
// comp_dir (empty when unknown; u null when no unit is known). Gives false when no row of the
// program holds a. An address where a row begins belongs to the line before it in its
// sequence, as a return address belongs to its call, unless it is start: the first address
// of the function that holds a (0 where none is known).
bool line_of_address(uint32_t offset, uint32_t a, uint32_t start, const dwarf_unit* u,
                     const SHORTSTRING* comp_dir, int32_t* line, SHORTSTRING* source);
// The name of file number file of the line program at offset, as line_of_address names the
// file of a row; gives false when the program's header cannot be read or has no such file.
bool line_file_name(uint32_t offset, uint32_t file, const dwarf_unit* u,
                    const SHORTSTRING* comp_dir, SHORTSTRING* source);
// The name of the function symbol that binutils gives for an address whose function has no
// linkage name: the defined function symbol nearest below a, of ELF's ".symtab" or of a PE
// image's COFF symbol table. Gives false, func untouched, when there is none.
bool symbol_name(uint32_t a, SHORTSTRING* func);
// Gives the end of the line program at offset, 0 when its header is damaged or of the
// 64-bit format: the programs of a section lie one after the other.
uint32_t line_program_end(uint32_t offset);
