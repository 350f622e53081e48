// The units and entries of ".debug_info": the unit that holds an address (through
// ".debug_aranges" where it lists the unit), the function or inlined call around the address
// and its name, and DWARFLINEINFO, which joins them with the line program.
#include "core/system.h"
#include "diagnostics/dwarf/dwarfformat.h"
#include "platform/platform.h"

enum : uint32_t {
  DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e,
  DW_TAG_compile_unit = 0x11,
  DW_TAG_partial_unit = 0x3c,
};
enum : uint32_t {
  DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10,
  DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12,
  DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31,
  DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55,
  DW_AT_linkage_name = 0x6e,
  DW_AT_str_offsets_base = 0x72,
  DW_AT_addr_base = 0x73,
  DW_AT_rnglists_base = 0x74,
  DW_AT_MIPS_linkage_name = 0x2007,
  DW_AT_external = 0x3f,
  DW_AT_call_file = 0x58,
  DW_AT_call_line = 0x59,
  DW_AT_sibling = 0x01,
};
enum : uint8_t { DW_UT_compile = 1, DW_UT_partial = 3 };

// What the lookup reads of an entry.
struct die {
  uint32_t tag;   // 0: a null entry, which ends a list of children
  bool children;  // entries of its own follow it, ended by a null entry
  dwarf_value low_pc, high_pc, ranges, name, linkage_name, origin, stmt_list, comp_dir,
      str_offsets_base, addr_base, rnglists_base, external, sibling, call_file, call_line;
};

struct attribute_slot {
  uint32_t attribute;
  dwarf_value die::*slot;
};

static constexpr attribute_slot SLOTS[] = {
    {DW_AT_name, &die::name},
    {DW_AT_stmt_list, &die::stmt_list},
    {DW_AT_low_pc, &die::low_pc},
    {DW_AT_high_pc, &die::high_pc},
    {DW_AT_comp_dir, &die::comp_dir},
    {DW_AT_abstract_origin, &die::origin},
    {DW_AT_specification, &die::origin},
    {DW_AT_ranges, &die::ranges},
    {DW_AT_linkage_name, &die::linkage_name},
    {DW_AT_MIPS_linkage_name, &die::linkage_name},
    {DW_AT_str_offsets_base, &die::str_offsets_base},
    {DW_AT_addr_base, &die::addr_base},
    {DW_AT_rnglists_base, &die::rnglists_base},
    {DW_AT_external, &die::external},
    {DW_AT_sibling, &die::sibling},
    {DW_AT_call_file, &die::call_file},
    {DW_AT_call_line, &die::call_line},
};
static const uint32_t SLOT_COUNT = sizeof SLOTS / sizeof SLOTS[0];

// The slot of each attribute below 0x80, by number (1 + its place in SLOTS; 0: none), made
// by the compiler, so that the many attributes the lookup passes over cost one test each.
struct slot_index {
  uint8_t of[0x80];
};
static constexpr slot_index index_slots() {
  slot_index index = {};
  for (uint32_t i = 0; i < SLOT_COUNT; ++i)
    if (SLOTS[i].attribute < 0x80) index.of[SLOTS[i].attribute] = static_cast<uint8_t>(i + 1);
  return index;
}
static constexpr slot_index SLOT_OF = index_slots();

static const attribute_slot* slot_for(uint32_t attribute) {
  if (attribute < 0x80)
    return SLOT_OF.of[attribute] == 0 ? nullptr : &SLOTS[SLOT_OF.of[attribute] - 1];
  for (const attribute_slot& s : SLOTS)
    if (s.attribute == attribute) return &s;
  return nullptr;
}

// The abbreviations of the unit's table, by code: where each lies and what an entry of it
// holds, decoded into operations when an entry first uses it. A forward pass over the table
// stops at the code searched for and goes on from there at the next search, indexing the
// codes below ABBREV_INDEX that it meets; a larger code that the pass has left behind costs
// one pass over the table per search. An abbreviation whose operations do not fit the
// ABBREV_OPS left is read from the table again for each entry.
static const uint32_t ABBREV_INDEX = 1024;
static const uint32_t ABBREV_OPS = 1024;

// Besides the forms, which lie below them: what an operation does. The values of fixed sizes
// that follow one another lie in a run, taken from the entry at once; the values that the
// lookup keeps are read from the run where they lie.
enum : uint16_t { OP_FIXED = 0xFFFC, OP_TAG, OP_CONSTANT, OP_RUN };
const uint32_t FIXED_IN_UNIT = 0x100;  // OP_FIXED: the value is an offset from the unit's start
const uint32_t RUN_BYTES = 255;        // the most bytes of a run

struct attribute_op {
  uint16_t form;  // the form of the value to read (0, no form, for one from OP_FIXED on), or OP_*
  uint8_t slot;   // 1 + the place in SLOTS of the attribute it sets; 0: none
  uint8_t kind;   // OP_CONSTANT, OP_FIXED: the value's kind; OP_TAG: entries of its own follow
  // OP_RUN: its bytes; OP_CONSTANT: the value; OP_TAG: the tag; OP_FIXED: the value's size in
  // bytes (1 to 4), with FIXED_IN_UNIT, and its offset in the run in the upper 16 bits
  uint32_t value;
};

static const uint16_t NOT_DECODED = 0, READ_EACH_TIME = 0xFFFF;
struct abbreviation {
  uint32_t at;     // the offset just after its code; 0: not met yet
  uint16_t first;  // its first operation (the tag) in abbrev_ops
  uint16_t count;  // its operations, or NOT_DECODED, or READ_EACH_TIME
};

FAULT_PATH_DATA static abbreviation abbrevs[ABBREV_INDEX];
FAULT_PATH_DATA static attribute_op abbrev_ops[ABBREV_OPS];

// The table that abbrevs describes, as read by units of one version and address size, and
// the forward pass over it.
struct abbrev_table {
  bool valid;
  bool ended;  // the pass has met the table's end
  uint8_t address_size;
  uint16_t version;
  uint32_t offset;
  uint32_t next;     // the offset of the code the pass reads next
  uint32_t highest;  // the highest code indexed
  uint32_t ops;      // the operations used
};
FAULT_PATH_DATA static abbrev_table abbrev_state;
FAULT_PATH_DATA static abbreviation beyond_index;  // a code at or above ABBREV_INDEX

// The units that ".debug_aranges" lists: they hold no address that it does not list.
static const uint32_t LISTED_UNITS = 64;
FAULT_PATH_DATA static uint32_t listed[LISTED_UNITS];
static uint32_t listed_count;

FAULT_PATH_DATA static SHORTSTRING unit_dir;  // the compilation directory of the unit found
static const SHORTSTRING NO_DIR = {0, {}};

// Passes over one abbreviation's attribute specifications.
static void skip_specifications(dwarf_cursor* c) {
  // each specification takes at least two bytes of the section
  for (;;) {
    uint32_t attribute = get_uleb32(c);
    uint32_t form = get_uleb32(c);
    if (c->bad || (attribute == 0 && form == 0)) return;
    if (form == DW_FORM_implicit_const) get_sleb(c);
  }
}

// Passes over one abbreviation from its tag on.
static void skip_abbreviation(dwarf_cursor* c) {
  get_uleb(c);  // tag
  get_u8(c);    // has children
  skip_specifications(c);
}

// Makes abbrevs describe the unit's table.
static void use_table(const dwarf_unit* u) {
  abbrev_table& t = abbrev_state;
  if (t.valid && t.offset == u->abbrev_offset && t.version == u->version &&
      t.address_size == u->address_size)
    return;
  // what an earlier table or lookup indexed, up to its highest code
  __builtin_memset(abbrevs, 0, (t.highest + 1) * sizeof abbrevs[0]);
  t.valid = true;
  t.ended = false;
  t.address_size = u->address_size;
  t.version = u->version;
  t.offset = t.next = u->abbrev_offset;
  t.highest = 0;
  t.ops = 0;
}

// Goes on with the forward pass up to code; gives the offset just after it, 0 when the table
// ends first.
static uint32_t pass_to(uint32_t code) {
  abbrev_table& t = abbrev_state;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.abbrev, t.next, SECTION_END);
  // each abbreviation moves the pass on by at least a byte, to the section's end at most
  while (!t.ended) {
    uint32_t this_code = get_uleb32(&c);
    uint32_t at = c.offset;
    if (c.bad || this_code == 0) {
      t.ended = true;
      return 0;
    }
    skip_abbreviation(&c);
    t.next = c.offset;
    t.ended = c.bad;
    if (this_code < ABBREV_INDEX && abbrevs[this_code].at == 0) {
      abbrevs[this_code].at = at;
      if (this_code > t.highest) t.highest = this_code;
    }
    if (this_code == code) return at;
  }
  return 0;
}

// A code at or above the index that the pass has left behind: one pass of its own from the
// table's start.
static uint32_t search_from_start(uint32_t code) {
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.abbrev, abbrev_state.offset, SECTION_END);
  // each abbreviation moves the search on by at least a byte, to the section's end at most
  while (!c.bad) {
    uint32_t this_code = get_uleb32(&c);
    if (c.bad || this_code == 0) return 0;
    if (this_code == code) return c.offset;
    skip_abbreviation(&c);
  }
  return 0;
}

// The abbreviation of code in the unit's table; null when it has none.
static abbreviation* find_abbrev(const dwarf_unit* u, uint32_t code) {
  use_table(u);
  if (code < ABBREV_INDEX) {
    abbreviation* a = &abbrevs[code];
    if (a->at == 0) pass_to(code);
    return a->at == 0 ? nullptr : a;
  }
  uint32_t at = pass_to(code);
  if (at == 0) at = search_from_start(code);
  if (at == 0) return nullptr;
  beyond_index = {at, 0, READ_EACH_TIME};
  return &beyond_index;
}

static const uint32_t VARIABLE = 0xFFFFFFFFu;

// The bytes that a value of form takes in an entry of the unit; VARIABLE where they depend
// on the value, or on nothing the lookup knows (a form it does not know).
static uint32_t form_size(uint32_t form, const dwarf_unit* u) {
  switch (form) {
    case DW_FORM_flag_present:
    case DW_FORM_implicit_const:
      return 0;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
    case DW_FORM_strx1:
    case DW_FORM_addrx1:
      return 1;
    case DW_FORM_data2:
    case DW_FORM_ref2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2:
      return 2;
    case DW_FORM_strx3:
    case DW_FORM_addrx3:
      return 3;
    case DW_FORM_data4:
    case DW_FORM_ref4:
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_sec_offset:
    case DW_FORM_strx4:
    case DW_FORM_addrx4:
    case DW_FORM_strp_sup:
    case DW_FORM_ref_sup4:
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt:
      return 4;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
    case DW_FORM_ref_sup8:
      return 8;
    case DW_FORM_data16:
      return 16;
    case DW_FORM_addr:
      return u->address_size;
    case DW_FORM_ref_addr:
      return u->version <= 2 ? u->address_size : 4;
    default:
      return VARIABLE;
  }
}

// Makes the operation of a value of a size up to 4 bytes read it without read_form, where its
// form is of the few that a unit's entries mostly hold.
static void fixed_value(attribute_op* op, const dwarf_unit* u) {
  dwarf_value_kind kind = V_NONE;
  uint32_t size = form_size(op->form, u), in_unit = 0;
  switch (op->form) {
    case DW_FORM_addr:
      kind = V_ADDR;
      break;
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_flag:
      kind = V_CONST;
      break;
    case DW_FORM_strp:
      kind = V_STRP;
      break;
    case DW_FORM_line_strp:
      kind = V_LINE_STRP;
      break;
    case DW_FORM_sec_offset:
      kind = V_SEC_OFFSET;
      break;
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
      kind = V_REF;
      in_unit = FIXED_IN_UNIT;
      break;
    case DW_FORM_ref_addr:
      kind = V_REF;
      break;
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
      kind = V_STRX;
      break;
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
      kind = V_ADDRX;
      break;
    default:
      return;
  }
  if (size == 0) return;
  op->form = OP_FIXED;
  op->kind = kind;
  op->value = size | in_unit;
}

// Decodes the abbreviation into operations at the end of abbrev_ops: one for each run of
// values of fixed sizes, one for each of them that the lookup keeps (the last of an attribute
// given twice), one for each value of a size that depends on it; constants cost none unless
// kept. Gives false when they do not fit, or the abbreviation cannot be read.
static bool decode(abbreviation* a, const dwarf_unit* u) {
  uint32_t n = abbrev_state.ops;
  const uint32_t first = n;
  dwarf_cursor spec = cursor_at(&DWARFBLOCKS.abbrev, a->at, SECTION_END);
  uint32_t tag = get_uleb32(&spec);
  uint8_t children = get_u8(&spec);
  if (n >= ABBREV_OPS) return false;
  abbrev_ops[n++] = {OP_TAG, 0, static_cast<uint8_t>(children != 0), tag};
  const uint32_t NONE = 0xFFFFFFFFu;
  uint32_t latest[SLOT_COUNT + 1];  // the operation that sets each slot
  for (uint32_t& l : latest) l = NONE;
  uint32_t run = NONE;  // the run that the next value of a fixed size joins
  // each specification takes at least two bytes of the section
  for (;;) {
    uint32_t attribute = get_uleb32(&spec);
    uint32_t form = get_uleb32(&spec);
    if (spec.bad) return false;
    if (attribute == 0 && form == 0) break;
    int64_t implicit = form == DW_FORM_implicit_const ? get_sleb(&spec) : 0;
    const attribute_slot* s = slot_for(attribute);
    uint32_t size = form_size(form, u);
    if (s == nullptr && size == 0) continue;
    attribute_op op = {form < OP_FIXED ? static_cast<uint16_t>(form) : uint16_t(0), 0, 0, 0};
    if (s != nullptr) {
      op.slot = static_cast<uint8_t>(s - SLOTS + 1);
      if (size == 0) {
        // a value the abbreviation holds, read once here
        dwarf_value v;
        dwarf_cursor none = spec;
        read_form(&none, form, implicit, u, &v);
        op.form = OP_CONSTANT;
        op.kind = v.kind;
        op.value = v.v;
      } else if (size <= 4) {
        fixed_value(&op, u);
      }
    }
    bool in_run = size != 0 && size != VARIABLE && (s == nullptr || op.form == OP_FIXED);
    if (in_run) {
      if (run == NONE || abbrev_ops[run].value > RUN_BYTES - size) {
        if (n >= ABBREV_OPS) return false;
        abbrev_ops[n] = {OP_RUN, 0, 0, 0};
        run = n++;
      }
      op.value |= abbrev_ops[run].value << 16;
      abbrev_ops[run].value += size;
      if (s == nullptr) continue;
    } else if (size != 0) {
      run = NONE;
    }
    uint32_t& l = latest[op.slot];
    if (l != NONE && op.form == OP_CONSTANT && abbrev_ops[l].form == OP_CONSTANT) {
      // the last value of a slot wins, and a constant takes no bytes: it replaces the earlier
      abbrev_ops[l] = op;
      continue;
    }
    if (l != NONE) abbrev_ops[l].slot = 0;
    if (op.slot != 0) l = n;
    if (n >= ABBREV_OPS) return false;
    abbrev_ops[n++] = op;
  }
  a->first = static_cast<uint16_t>(first);
  a->count = static_cast<uint16_t>(n - first);
  abbrev_state.ops = n;
  return true;
}

// Reads the entry's values as the abbreviation at `at` of the table gives them, its
// specifications read from the table.
static bool read_specified(dwarf_cursor* c, const dwarf_unit* u, uint32_t at, die* d) {
  dwarf_cursor spec = cursor_at(&DWARFBLOCKS.abbrev, at, SECTION_END);
  d->tag = get_uleb32(&spec);
  d->children = get_u8(&spec) != 0;
  // each specification takes at least two bytes of the section
  for (;;) {
    uint32_t attribute = get_uleb32(&spec);
    uint32_t form = get_uleb32(&spec);
    if (spec.bad) return false;
    if (attribute == 0 && form == 0) return !c->bad;
    int64_t implicit = form == DW_FORM_implicit_const ? get_sleb(&spec) : 0;
    dwarf_value v;
    if (!read_form(c, form, implicit, u, &v)) return false;
    const attribute_slot* s = slot_for(attribute);
    if (s != nullptr) d->*s->slot = v;
  }
}

// Reads the entry at the cursor into d and moves past it; gives false when it cannot be read.
static bool read_die(dwarf_cursor* c, const dwarf_unit* u, die* d) {
  // value by value, unrolled, so that each is one store: a block fill costs more at this size
  d->tag = 0;
  d->children = false;
#pragma GCC unroll 16
  for (const attribute_slot& s : SLOTS) d->*s.slot = {V_NONE, 0};
  uint32_t code = get_uleb32(c);
  if (c->bad) return false;
  if (code == 0) return true;
  abbreviation* a = find_abbrev(u, code);
  if (a == nullptr) return false;
  if (a->count == NOT_DECODED && !decode(a, u)) a->count = READ_EACH_TIME;
  if (a->count == READ_EACH_TIME) return read_specified(c, u, a->at, d);
  const attribute_op* op = &abbrev_ops[a->first];
  d->tag = op->value;
  d->children = op->kind != 0;
  const uint8_t* run = nullptr;
  // as many operations as decode counted
  for (const attribute_op* end = op + a->count; ++op < end;) {
    dwarf_value v;
    if (op->form == OP_RUN) {
      run = get_bytes(c, op->value);
      if (run == nullptr) return false;
      continue;
    }
    if (op->form == OP_FIXED) {
      if (op->slot == 0) continue;
      // a run is taken before any of its values
      const uint8_t* p = run + (op->value >> 16);
      uint32_t size = op->value & 0xFFu;
      uint32_t value = p[0];
      if (size == 4) {
        value |= static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
      } else {
        for (uint32_t i = 1; i < size; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
      }
      dwarf_value_kind kind = static_cast<dwarf_value_kind>(op->kind);
      if ((op->value & FIXED_IN_UNIT) != 0) {
        uint32_t sum = value + u->start;
        if (sum < value) kind = V_NONE;
        value = sum;
      }
      v = {kind, value};
    } else if (op->form == OP_CONSTANT) {
      v = {static_cast<dwarf_value_kind>(op->kind), op->value};
    } else if (!read_form(c, op->form, 0, u, &v)) {
      return false;
    }
    if (op->slot != 0) d->*SLOTS[op->slot - 1].slot = v;
  }
  return !c->bad;
}

// The size of the entry's range that holds a, and its start; NO_RANGE when none does.
static uint32_t range_holding(const die* d, const dwarf_unit* u, uint32_t a, uint32_t* start) {
  return pc_range_holding(&d->low_pc, &d->high_pc, &d->ranges, u, a, start);
}

// Reads the header of the unit at offset; gives false when it cannot be read. A unit that
// holds no code of a 32-bit program is read with its address size set to 0.
static bool read_unit(uint32_t offset, dwarf_unit* u, uint32_t* first_die) {
  __builtin_memset(u, 0, sizeof *u);
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.info, offset, SECTION_END);
  u->end = get_unit_end(&c);
  if (c.bad) return false;
  u->start = offset;
  u->version = get_u16(&c);
  if (u->version < 2 || u->version > 5) return false;
  uint8_t unit_type = DW_UT_compile;
  if (u->version >= 5) {
    unit_type = get_u8(&c);
    u->address_size = get_u8(&c);
    u->abbrev_offset = get_u32(&c);
  } else {
    u->abbrev_offset = get_u32(&c);
    u->address_size = get_u8(&c);
  }
  if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) u->address_size = 0;
  if (u->address_size != 4) u->address_size = 0;
  *first_die = c.offset;
  return !c.bad;
}

// Reads the unit's own entry into d, and where the entries after it begin into after; sets
// the unit's bases and its compilation directory.
static bool read_unit_die(dwarf_unit* u, uint32_t first_die, die* d, uint32_t* after) {
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.info, first_die, u->end);
  if (!read_die(&c, u, d) || (d->tag != DW_TAG_compile_unit && d->tag != DW_TAG_partial_unit))
    return false;
  *after = c.offset;
  // the bases may follow the attributes that use them
  if (d->str_offsets_base.kind == V_SEC_OFFSET) u->str_offsets_base = d->str_offsets_base.v;
  if (d->addr_base.kind == V_SEC_OFFSET) u->addr_base = d->addr_base.v;
  if (d->rnglists_base.kind == V_SEC_OFFSET) u->rnglists_base = d->rnglists_base.v;
  uint32_t base = 0;
  if (value_address(&d->low_pc, u, &base)) u->base_address = base;
  unit_dir.len =
      static_cast<uint8_t>(value_string(&d->comp_dir, u, unit_dir.text, SHORTSTRING_MAX));
  return true;
}

// Reads ".debug_aranges": gives the unit that lists a range holding a in *found, the one
// holding a - 1 in *before (none: 0xFFFFFFFF), and notes the units it lists. Gives false
// when the section is absent, damaged or lists more units than are noted: then it is no guide.
static bool read_aranges(uint32_t a, uint32_t* found, uint32_t* before) {
  *found = *before = 0xFFFFFFFFu;
  listed_count = 0;
  uint32_t length = dwarf_section(&DWARFSECS.aranges).len;
  if (length == 0) return false;
  block_bind(&DWARFBLOCKS.list, &DWARFSECS.aranges);
  uint32_t offset = 0;
  while (offset < length) {
    dwarf_cursor c = cursor_at(&DWARFBLOCKS.list, offset, SECTION_END);
    uint32_t end = get_unit_end(&c);
    if (c.bad) return false;
    get_u16(&c);  // version
    uint32_t unit = get_u32(&c);
    uint8_t address_size = get_u8(&c);
    uint8_t segment_size = get_u8(&c);
    if (c.bad || listed_count == LISTED_UNITS) return false;
    listed[listed_count++] = unit;
    // the pairs begin at a multiple of twice the address size from the set's start
    c.offset = offset + 16;
    while (address_size == 4 && segment_size == 0 && !c.bad) {
      uint32_t start = get_u32(&c), size = get_u32(&c);
      if (c.bad || (start == 0 && size == 0)) break;
      if (a - start < size && *found == 0xFFFFFFFFu) *found = unit;
      if (a - 1 - start < size && *before == 0xFFFFFFFFu) *before = unit;
    }
    offset = end;
  }
  return true;
}

static bool is_listed(uint32_t unit) {
  for (uint32_t i = 0; i < listed_count; ++i)
    if (listed[i] == unit) return true;
  return false;
}

enum unit_search { UNIT_FOUND, NO_UNIT, NO_READABLE_UNIT };

// Finds the unit whose own entry holds a: the one ".debug_aranges" names, else one of
// those it does not list; where none does, the unit that holds a - 1, with past_end set.
// Where a unit's own entry cannot be read, the search gives NO_READABLE_UNIT, so that its
// line program may still be found.
static unit_search find_unit(uint32_t a, dwarf_unit* u, die* d, uint32_t* after, bool* past_end) {
  uint32_t first_die;
  uint32_t named, named_before;
  bool unreadable = false;
  *past_end = false;
  bool guide = read_aranges(a, &named, &named_before);
  if (!guide) named_before = 0xFFFFFFFFu;
  if (guide && named != 0xFFFFFFFFu && read_unit(named, u, &first_die) && u->address_size != 0) {
    if (read_unit_die(u, first_die, d, after)) return UNIT_FOUND;
    unreadable = true;
  }
  bool any = false;
  // every unit header moves the offset on by at least its length field
  for (uint32_t offset = 0; offset < dwarf_section(&DWARFSECS.info).len; offset = u->end) {
    if (!read_unit(offset, u, &first_die)) break;
    any = true;
    if (u->address_size == 0 || (guide && is_listed(offset))) continue;
    uint32_t first;
    if (!read_unit_die(u, first_die, d, after)) {
      unreadable = true;
      continue;
    }
    if (range_holding(d, u, a, &first) != NO_RANGE) return UNIT_FOUND;
    if (!BACKTRACEEXACT && named_before == 0xFFFFFFFFu &&
        range_holding(d, u, a - 1, &first) != NO_RANGE)
      named_before = offset;
  }
  // a return address just past its unit's code: the call before it does not return
  if (!BACKTRACEEXACT && named == 0xFFFFFFFFu && named_before != 0xFFFFFFFFu &&
      read_unit(named_before, u, &first_die) && u->address_size != 0 &&
      read_unit_die(u, first_die, d, after)) {
    *past_end = true;
    return UNIT_FOUND;
  }
  return any && !unreadable ? NO_UNIT : NO_READABLE_UNIT;
}

// One entry of the chain that holds an address: a function or an inlined call.
struct chain_link {
  uint32_t offset;  // of the entry in ".debug_info"
  dwarf_value call_file, call_line;
};

// The entries that hold the address, outermost first; when more are nested than it holds,
// the deeper ones take the last place in turn, so that the innermost ends there.
FAULT_PATH_DATA static chain_link chain[DWARF_CHAIN_MAX];

FAULT_PATH_BUFFER TDWARFCALLER DWARFCALLERS[DWARF_CHAIN_MAX - 1];
FAULT_PATH_DATA int32_t DWARFCALLERCOUNT;

// Fills chain with the function and the inlined calls that hold a, outermost first, and
// gives their count (0: none holds a); an entry holds the entries nested in it, and so comes
// before them. The first address of the innermost one's range that holds a goes to start.
static int32_t find_chain(const dwarf_unit* u, uint32_t first_die, uint32_t a, uint32_t* start) {
  int32_t count = 0;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.info, first_die, u->end);
  // each entry moves the cursor on by a byte at least, so the loop ends at the unit's end
  while (!c.bad && c.offset < c.end) {
    uint32_t at = c.offset;
    die d;
    if (!read_die(&c, u, &d)) break;
    if (d.tag != DW_TAG_subprogram && d.tag != DW_TAG_inlined_subroutine) continue;
    uint32_t first;
    uint32_t size = range_holding(&d, u, a, &first);
    // what a function that does not hold a has inside it (parameters, blocks, inlined calls)
    // does not either: on to its sibling, which lies further on
    if (size == NO_RANGE && d.tag == DW_TAG_subprogram && d.children && d.sibling.kind == V_REF &&
        d.sibling.v > c.offset && d.sibling.v <= c.end) {
      c.offset = d.sibling.v;
      continue;
    }
    if (size == NO_RANGE) continue;
    *start = first;
    chain_link link = {at, d.call_file, d.call_line};
    if (count < DWARF_CHAIN_MAX)
      chain[count++] = link;
    else
      chain[DWARF_CHAIN_MAX - 1] = link;
  }
  return count;
}

// The name of the entry at offset, as binutils gives it: a linkage name, its own or one of
// the entries it refers to (abstract origin, specification); else, for the innermost entry
// of an address when it is an inlined call or a function that is not external, the ELF symbol
// that holds a; else its plain name.
static void function_name(const dwarf_unit* u, uint32_t offset, uint32_t a, bool innermost,
                          SHORTSTRING* func) {
  dwarf_value name = {V_NONE, 0};
  bool symbol_named = false;
  const int MAX_REFERENCES = 8;
  for (int i = 0; i <= MAX_REFERENCES; ++i) {
    // references that leave the unit are not followed
    if (offset < u->start || offset >= u->end) break;
    dwarf_cursor c = cursor_at(&DWARFBLOCKS.info, offset, u->end);
    die d;
    if (!read_die(&c, u, &d)) break;
    // an external function outside any inlined call is its own symbol: no need to look
    if (i == 0)
      symbol_named = innermost && (d.tag == DW_TAG_inlined_subroutine || d.external.kind == V_NONE);
    if (d.linkage_name.kind != V_NONE) {
      func->len =
          static_cast<uint8_t>(value_string(&d.linkage_name, u, func->text, SHORTSTRING_MAX));
      return;
    }
    if (name.kind == V_NONE) name = d.name;
    if (d.origin.kind != V_REF) break;
    offset = d.origin.v;
  }
  if (symbol_named && symbol_name(a, func)) return;
  func->len = static_cast<uint8_t>(value_string(&name, u, func->text, SHORTSTRING_MAX));
}

// Names the callers of the chain's innermost entry, each with the line of the call nested in
// it: chain[i] was called at the call line and file of chain[i + 1].
static void name_callers(const dwarf_unit* u, int32_t count, uint32_t q, const die* unit) {
  bool has_lines = unit->stmt_list.kind == V_SEC_OFFSET || unit->stmt_list.kind == V_CONST;
  for (int32_t i = count - 2; i >= 0; --i) {
    TDWARFCALLER* caller = &DWARFCALLERS[DWARFCALLERCOUNT++];
    function_name(u, chain[i].offset, q, false, &caller->func);
    const chain_link* call = &chain[i + 1];
    caller->line = call->call_line.kind == V_CONST ? static_cast<int32_t>(call->call_line.v) : 0;
    ss_clear(&caller->source);
    if (!has_lines || call->call_file.kind != V_CONST ||
        !line_file_name(unit->stmt_list.v, call->call_file.v, u, &unit_dir, &caller->source))
      caller->line = 0;
  }
}

void DWARFLINEINFO(uint32_t a, SHORTSTRING* func, SHORTSTRING* source, int32_t* line) {
  DWARFCALLERCOUNT = 0;
  dwarf_blocks_reset();
  abbrev_state.valid = false;
  unit_dir.len = 0;
  dwarf_unit u;
  die d;
  uint32_t after;
  bool past_end;
  unit_search search = find_unit(a, &u, &d, &after, &past_end);
  bool search_programs = search == NO_READABLE_UNIT;
  if (search == UNIT_FOUND) {
    bool has_lines = d.stmt_list.kind == V_SEC_OFFSET || d.stmt_list.kind == V_CONST;
    // the function first: the line depends on whether a is its first address
    uint32_t start = 0;
    uint32_t at = past_end ? a - 1 : a;
    int32_t count = find_chain(&u, after, at, &start);
    // a faulting instruction's own address belongs to the row it begins, as a function's
    // first address does; so does the byte before a return address past its function's end
    if (past_end || BACKTRACEEXACT) start = at;
    bool lined =
        has_lines && line_of_address(d.stmt_list.v, at, start, &u, &unit_dir, line, source);
    // Neither a function nor a row holds a where the call before it ends its function and
    // does not return (padding follows): the byte before names the call, with its own row.
    if (count == 0 && !lined && !past_end && !BACKTRACEEXACT) {
      count = find_chain(&u, after, a - 1, &start);
      at = a - 1;
      if (count > 0 && has_lines)
        line_of_address(d.stmt_list.v, at, at, &u, &unit_dir, line, source);
    }
    if (count > 0) {
      function_name(&u, chain[count - 1].offset, at, true, func);
      name_callers(&u, count, at, &d);
      if (has_lines) return;
    }
    // a unit entry that names no line program leaves it to the search below
    search_programs = !has_lines;
  }
  if (search_programs) {
    // Without a readable unit entry the line programs are searched one after the other.
    for (uint32_t offset = 0; offset < DWARFSECS.line.len;) {
      uint32_t end = line_program_end(offset);
      uint32_t start = BACKTRACEEXACT ? a : 0;
      if (end == 0 || line_of_address(offset, a, start, nullptr, &NO_DIR, line, source)) break;
      offset = end;
    }
  }
  // binutils names a line that no function entry holds (padding after a function) by the
  // symbol before it
  if (source->len > 0 && func->len == 0) symbol_name(a, func);
}
