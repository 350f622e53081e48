// The DWARF sections of the open file, the static blocks that hold pieces of them, bounded
// cursors with LEB128, and the attribute forms with the strings and addresses they name.
#include "diagnostics/dwarf/dwarfformat.h"
#include "diagnostics/exeformat.h"

FAULT_PATH_DATA TDWARFSECTIONS DWARFSECS;
bool USEDWARF = false;
FAULT_PATH_DATA dwarf_blocks DWARFBLOCKS;

// Sizes chosen so that a small program's line program, unit and abbreviations come in one
// read each, and every string of up to 255 bytes fits a block whole.
FAULT_PATH_BUFFER static uint8_t line_bytes[2048];
FAULT_PATH_BUFFER static uint8_t info_bytes[4096];
FAULT_PATH_BUFFER static uint8_t abbrev_bytes[1024];
FAULT_PATH_BUFFER static uint8_t str_bytes[512];
FAULT_PATH_BUFFER static uint8_t line_str_bytes[512];
FAULT_PATH_BUFFER static uint8_t list_bytes[512];
FAULT_PATH_BUFFER static uint8_t addr_bytes[256];
FAULT_PATH_BUFFER static uint8_t str_offsets_bytes[256];
FAULT_PATH_BUFFER static uint8_t symbol_bytes[1024];

struct section_name {
  SHORTSTRING name;
  TDWARFSECTION TDWARFSECTIONS::*section;
};

static const section_name SECTION_NAMES[] = {
    {{11, ".debug_line"}, &TDWARFSECTIONS::line},
    {{15, ".debug_line_str"}, &TDWARFSECTIONS::line_str},
    {{11, ".debug_info"}, &TDWARFSECTIONS::info},
    {{13, ".debug_abbrev"}, &TDWARFSECTIONS::abbrev},
    {{10, ".debug_str"}, &TDWARFSECTIONS::str},
    {{18, ".debug_str_offsets"}, &TDWARFSECTIONS::str_offsets},
    {{11, ".debug_addr"}, &TDWARFSECTIONS::addr},
    {{14, ".debug_aranges"}, &TDWARFSECTIONS::aranges},
    {{13, ".debug_ranges"}, &TDWARFSECTIONS::ranges},
    {{15, ".debug_rnglists"}, &TDWARFSECTIONS::rnglists},
    {{7, ".symtab"}, &TDWARFSECTIONS::symtab},
    {{7, ".strtab"}, &TDWARFSECTIONS::strtab},
};

bool OPENDWARF(void) {
  for (const section_name& s : SECTION_NAMES) (DWARFSECS.*s.section).found = false;
  return dwarf_section(&DWARFSECS.line).len > 0;
}

const TDWARFSECTION& dwarf_section(const TDWARFSECTION* section) {
  if (section->found) return *section;
  for (const section_name& s : SECTION_NAMES) {
    TDWARFSECTION* named = &(DWARFSECS.*s.section);
    if (named != section) continue;
    if (!FINDEXESECTION(&E, &s.name, &named->pos, &named->len)) named->len = 0;
    named->found = true;
  }
  return *section;
}

static void block_init(dwarf_block* b, const TDWARFSECTION* section, uint8_t* bytes,
                       uint32_t capacity) {
  b->section = section;
  b->bytes = bytes;
  b->capacity = capacity;
  b->start = 0;
  b->count = 0;
}

void dwarf_blocks_reset(void) {
  block_init(&DWARFBLOCKS.line, &DWARFSECS.line, line_bytes, sizeof line_bytes);
  block_init(&DWARFBLOCKS.info, &DWARFSECS.info, info_bytes, sizeof info_bytes);
  block_init(&DWARFBLOCKS.abbrev, &DWARFSECS.abbrev, abbrev_bytes, sizeof abbrev_bytes);
  block_init(&DWARFBLOCKS.str, &DWARFSECS.str, str_bytes, sizeof str_bytes);
  block_init(&DWARFBLOCKS.line_str, &DWARFSECS.line_str, line_str_bytes, sizeof line_str_bytes);
  block_init(&DWARFBLOCKS.list, &DWARFSECS.aranges, list_bytes, sizeof list_bytes);
  block_init(&DWARFBLOCKS.addr, &DWARFSECS.addr, addr_bytes, sizeof addr_bytes);
  block_init(&DWARFBLOCKS.str_offsets, &DWARFSECS.str_offsets, str_offsets_bytes,
             sizeof str_offsets_bytes);
  block_init(&DWARFBLOCKS.symbols, &DWARFSECS.symtab, symbol_bytes, sizeof symbol_bytes);
}

void block_bind(dwarf_block* b, const TDWARFSECTION* section) {
  if (b->section == section) return;
  b->section = section;
  b->count = 0;
}

// Gives true when the block holds the size bytes at offset of its section, reading them
// (and what follows, as much as fits) when it does not. The caller has checked that they lie
// inside the section; a file that ends before them gives false.
static bool hold(dwarf_block* b, uint32_t offset, uint32_t size) {
  if (offset >= b->start && offset - b->start <= b->count && size <= b->count - (offset - b->start))
    return true;
  // a section that fits the block is read whole, so that nothing of it is read twice
  uint32_t start = b->section->len <= b->capacity ? 0 : offset;
  uint32_t rest = b->section->len - start;
  uint32_t wanted = rest < b->capacity ? rest : b->capacity;
  b->start = start;
  b->count = read_some_at(&E, static_cast<uint64_t>(b->section->pos) + start, b->bytes, wanted);
  return offset - start <= b->count && size <= b->count - (offset - start);
}

dwarf_cursor cursor_at(dwarf_block* b, uint32_t offset, uint32_t end) {
  uint32_t length = dwarf_section(b->section).len;
  if (end > length) end = length;
  dwarf_cursor c = {b, offset, end, offset > end};
  return c;
}

// The size bytes at the cursor, which moves past them; null, with the cursor bad, when they
// do not lie before its end or the file does not hold them.
__attribute__((always_inline)) static inline const uint8_t* take(dwarf_cursor* c, uint32_t size) {
  const uint8_t* p = held(c, size);
  if (p != nullptr) return p;
  if (c->bad || c->offset > c->end || size > c->end - c->offset || size > c->block->capacity ||
      !hold(c->block, c->offset, size)) {
    c->bad = true;
    return nullptr;
  }
  p = c->block->bytes + (c->offset - c->block->start);
  c->offset += size;
  return p;
}

const uint8_t* read_bytes(dwarf_cursor* c, uint32_t size) { return take(c, size); }

uint8_t read_u8(dwarf_cursor* c) {
  const uint8_t* p = take(c, 1);
  return p == nullptr ? 0 : p[0];
}

uint16_t get_u16(dwarf_cursor* c) {
  const uint8_t* p = take(c, 2);
  return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get_u32(dwarf_cursor* c) {
  const uint8_t* p = take(c, 4);
  if (p == nullptr) return 0;
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t read_fixed(dwarf_cursor* c, uint32_t size) {
  const uint8_t* p = take(c, size);
  if (p == nullptr) return 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

static const uint32_t UNIT_LENGTH_64 = 0xFFFFFFF0u;  // from here on: 64-bit format, reserved

uint32_t get_unit_end(dwarf_cursor* c) {
  uint32_t length = get_u32(c);
  if (c->bad || length >= UNIT_LENGTH_64 || length > c->end - c->offset) {
    c->bad = true;
    return 0;
  }
  c->end = c->offset + length;
  return c->end;
}

// The bits of a LEB128 and the shift after its last byte, which tells the sign's place.
static uint64_t leb(dwarf_cursor* c, uint32_t* shift) {
  uint64_t value = 0;
  *shift = 0;
  // most are one byte: codes, attributes, forms, small numbers
  if (!c->bad) {
    const dwarf_block* b = c->block;
    uint32_t at = c->offset - b->start;
    if (c->offset < c->end && c->offset >= b->start && at < b->count && b->bytes[at] < 0x80u) {
      c->offset += 1;
      *shift = 7;
      return b->bytes[at];
    }
  }
  // each byte is taken from the section, so the loop ends at the cursor's end
  for (;;) {
    const uint8_t* p = take(c, 1);
    if (p == nullptr) return 0;
    uint64_t bits = *p & 0x7Fu;
    if (*shift < 64) {
      if (*shift > 57 && (bits >> (64 - *shift)) != 0) c->bad = true;
      value |= bits << *shift;
    } else if (bits != 0) {
      c->bad = true;
    }
    if (*shift < 64) *shift += 7;
    if ((*p & 0x80u) == 0) break;
  }
  return c->bad ? 0 : value;
}

uint64_t get_uleb(dwarf_cursor* c) {
  uint32_t shift;
  return leb(c, &shift);
}

int64_t get_sleb(dwarf_cursor* c) {
  uint32_t shift;
  uint64_t value = leb(c, &shift);
  // the last byte's top bit is the sign
  if (shift > 0 && shift < 64 && ((value >> (shift - 1)) & 1u) != 0) value |= ~uint64_t(0) << shift;
  return static_cast<int64_t>(value);
}

uint32_t read_uleb32(dwarf_cursor* c) {
  uint64_t value = get_uleb(c);
  if (value > 0xFFFFFFFFu) {
    c->bad = true;
    return 0;
  }
  return static_cast<uint32_t>(value);
}

uint32_t skip_string(dwarf_cursor* c) {
  uint32_t start = c->offset;
  while (!c->bad && get_u8(c) != 0) {
  }
  return start;
}

int32_t section_string(dwarf_block* b, uint32_t offset, char* out, int32_t room) {
  dwarf_cursor c = cursor_at(b, offset, SECTION_END);
  int32_t length = 0;
  for (;;) {
    uint8_t byte = get_u8(&c);
    if (c.bad) return 0;
    if (byte == 0) return length;
    if (length < room) out[length++] = static_cast<char>(byte);
  }
}

// The value v of a fixed size, or of an index, as its kind.
static bool value_of(dwarf_value* out, dwarf_value_kind kind, uint64_t v) {
  out->kind = v > 0xFFFFFFFFu ? V_NONE : kind;
  out->v = static_cast<uint32_t>(v);
  return true;
}

// A value of size bytes, at most 8; a larger size, which only a damaged header gives, makes
// the cursor bad.
static uint64_t get_sized(dwarf_cursor* c, uint32_t size) {
  if (size > 8) {
    c->bad = true;
    return 0;
  }
  if (size <= 4) return get_fixed(c, size);
  uint64_t low = get_u32(c);
  return low | static_cast<uint64_t>(get_fixed(c, size - 4)) << 32;
}

bool read_form(dwarf_cursor* c, uint32_t form, int64_t implicit, const dwarf_unit* u,
               dwarf_value* out) {
  out->kind = V_NONE;
  out->v = 0;
  switch (form) {
    case DW_FORM_addr:
      return value_of(out, V_ADDR, get_sized(c, u->address_size));
    case DW_FORM_data1:
    case DW_FORM_flag:
      return value_of(out, V_CONST, get_u8(c));
    case DW_FORM_data2:
      return value_of(out, V_CONST, get_u16(c));
    case DW_FORM_data4:
      return value_of(out, V_CONST, get_u32(c));
    case DW_FORM_data8:
      return value_of(out, V_CONST, get_sized(c, 8));
    case DW_FORM_udata:
      return value_of(out, V_CONST, get_uleb(c));
    case DW_FORM_sdata: {
      int64_t v = get_sleb(c);
      return value_of(out, V_CONST, v < 0 ? ~uint64_t(0) : static_cast<uint64_t>(v));
    }
    case DW_FORM_implicit_const:
      return value_of(out, V_CONST, implicit < 0 ? ~uint64_t(0) : static_cast<uint64_t>(implicit));
    case DW_FORM_flag_present:
      return value_of(out, V_CONST, 1);
    case DW_FORM_string: {
      bool in_line = c->block == &DWARFBLOCKS.line;
      return value_of(out, in_line ? V_LINE_STRING : V_INFO_STRING, skip_string(c));
    }
    case DW_FORM_strp:
      return value_of(out, V_STRP, get_u32(c));
    case DW_FORM_line_strp:
      return value_of(out, V_LINE_STRP, get_u32(c));
    case DW_FORM_strx:
    case DW_FORM_GNU_str_index:
      return value_of(out, V_STRX, get_uleb(c));
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
      return value_of(out, V_STRX, get_sized(c, form - DW_FORM_strx1 + 1));
    case DW_FORM_addrx:
    case DW_FORM_GNU_addr_index:
      return value_of(out, V_ADDRX, get_uleb(c));
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
      return value_of(out, V_ADDRX, get_sized(c, form - DW_FORM_addrx1 + 1));
    case DW_FORM_ref_addr:
      return value_of(out, V_REF, get_sized(c, u->version <= 2 ? u->address_size : 4));
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata: {
      static const uint8_t SIZES[] = {1, 2, 4, 8};
      uint64_t v =
          form == DW_FORM_ref_udata ? get_uleb(c) : get_sized(c, SIZES[form - DW_FORM_ref1]);
      return value_of(out, V_REF, v + u->start);
    }
    case DW_FORM_sec_offset:
      return value_of(out, V_SEC_OFFSET, get_u32(c));
    case DW_FORM_rnglistx:
      return value_of(out, V_RNGLISTX, get_uleb(c));
    case DW_FORM_loclistx:
      get_uleb(c);
      return true;
    case DW_FORM_block1:
      skip(c, get_u8(c));
      return true;
    case DW_FORM_block2:
      skip(c, get_u16(c));
      return true;
    case DW_FORM_block4:
      skip(c, get_u32(c));
      return true;
    case DW_FORM_block:
    case DW_FORM_exprloc:
      skip(c, get_uleb32(c));
      return true;
    case DW_FORM_data16:
      skip(c, 16);
      return true;
    case DW_FORM_ref_sig8:
    case DW_FORM_ref_sup8:
      skip(c, 8);
      return true;
    // these name a supplementary file, which the lookup does not read
    case DW_FORM_strp_sup:
    case DW_FORM_ref_sup4:
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt:
      skip(c, 4);
      return true;
    case DW_FORM_indirect: {
      uint32_t actual = get_uleb32(c);
      // an indirect form that names itself again could go on for the whole section
      if (actual == DW_FORM_indirect || actual == DW_FORM_implicit_const) break;
      return read_form(c, actual, 0, u, out);
    }
    default:
      break;
  }
  c->bad = true;
  return false;
}

bool table_entry(dwarf_block* b, uint32_t base, uint32_t index, uint32_t* entry) {
  if (base == 0 || index > (0xFFFFFFFFu - base) / 4) return false;
  dwarf_cursor c = cursor_at(b, base + index * 4, SECTION_END);
  *entry = get_u32(&c);
  return !c.bad;
}

int32_t value_string(const dwarf_value* v, const dwarf_unit* u, char* out, int32_t room) {
  switch (v->kind) {
    case V_STRP:
      return section_string(&DWARFBLOCKS.str, v->v, out, room);
    case V_LINE_STRP:
      return section_string(&DWARFBLOCKS.line_str, v->v, out, room);
    case V_INFO_STRING:
      return section_string(&DWARFBLOCKS.info, v->v, out, room);
    case V_LINE_STRING:
      return section_string(&DWARFBLOCKS.line, v->v, out, room);
    case V_STRX: {
      uint32_t offset;
      if (u == nullptr ||
          !table_entry(&DWARFBLOCKS.str_offsets, u->str_offsets_base, v->v, &offset))
        return 0;
      return section_string(&DWARFBLOCKS.str, offset, out, room);
    }
    default:
      return 0;
  }
}

bool value_address(const dwarf_value* v, const dwarf_unit* u, uint32_t* address) {
  if (v->kind == V_ADDR) {
    *address = v->v;
    return true;
  }
  return v->kind == V_ADDRX && table_entry(&DWARFBLOCKS.addr, u->addr_base, v->v, address);
}
