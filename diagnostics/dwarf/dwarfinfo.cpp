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
};
enum : uint8_t { DW_UT_compile = 1, DW_UT_partial = 3 };

// What the lookup reads of an entry.
struct die {
  uint32_t tag;  // 0: a null entry, which ends a list of children
  dwarf_value low_pc, high_pc, ranges, name, linkage_name, origin, stmt_list, comp_dir,
      str_offsets_base, addr_base, rnglists_base, external;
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

// Where the abbreviations of the unit's table lie, by code: the offset just after the code.
static const uint32_t ABBREV_INDEX = 256;
FAULT_PATH_DATA static uint32_t abbrev_at[ABBREV_INDEX];
static uint32_t abbrev_table;  // the table that abbrev_at indexes, when abbrev_indexed
static bool abbrev_indexed;

// The units that ".debug_aranges" lists: they hold no address that it does not list.
static const uint32_t LISTED_UNITS = 64;
FAULT_PATH_DATA static uint32_t listed[LISTED_UNITS];
static uint32_t listed_count;

FAULT_PATH_DATA static SHORTSTRING unit_dir;  // the compilation directory of the unit found
static const SHORTSTRING NO_DIR = {0, {}};

// Passes over one abbreviation's attribute specifications.
static void skip_specifications(dwarf_cursor* c) {
  for (;;) {
    uint32_t attribute = get_uleb32(c);
    uint32_t form = get_uleb32(c);
    if (c->bad || (attribute == 0 && form == 0)) return;
    if (form == DW_FORM_implicit_const) get_sleb(c);
  }
}

// Gives the offset just after code in the abbreviation table at table; 0 when it has none.
// The first search in a table indexes its codes below ABBREV_INDEX.
static uint32_t find_abbrev(uint32_t table, uint32_t code) {
  if (abbrev_indexed && abbrev_table == table && code < ABBREV_INDEX) return abbrev_at[code];
  bool indexing = !abbrev_indexed || abbrev_table != table;
  if (indexing) {
    __builtin_memset(abbrev_at, 0, sizeof abbrev_at);
    abbrev_table = table;
  }
  uint32_t found = 0;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.abbrev, table, DWARFSECS.abbrev.len);
  while (!c.bad) {
    uint32_t this_code = get_uleb32(&c);
    if (c.bad || this_code == 0) break;
    uint32_t at = c.offset;
    if (this_code == code && found == 0) found = at;
    if (indexing && this_code < ABBREV_INDEX && abbrev_at[this_code] == 0)
      abbrev_at[this_code] = at;
    if (!indexing && found != 0) break;
    get_uleb(&c);  // tag
    get_u8(&c);    // has children
    skip_specifications(&c);
  }
  if (indexing) abbrev_indexed = true;
  return found;
}

// Reads the entry at the cursor into d and moves past it; gives false when it cannot be read.
static bool read_die(dwarf_cursor* c, const dwarf_unit* u, die* d) {
  __builtin_memset(d, 0, sizeof *d);
  uint32_t code = get_uleb32(c);
  if (c->bad) return false;
  if (code == 0) return true;
  uint32_t at = find_abbrev(u->abbrev_offset, code);
  if (at == 0) return false;
  dwarf_cursor spec = cursor_at(&DWARFBLOCKS.abbrev, at, DWARFSECS.abbrev.len);
  d->tag = get_uleb32(&spec);
  get_u8(&spec);  // has children: the walk reads the entries in order and needs no depth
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

// The size of the entry's range that holds a, and its start; NO_RANGE when none does.
static uint32_t range_holding(const die* d, const dwarf_unit* u, uint32_t a, uint32_t* start) {
  return pc_range_holding(&d->low_pc, &d->high_pc, &d->ranges, u, a, start);
}

// Reads the header of the unit at offset; gives false when it cannot be read. A unit that
// holds no code of a 32-bit program is read with its address size set to 0.
static bool read_unit(uint32_t offset, dwarf_unit* u, uint32_t* first_die) {
  __builtin_memset(u, 0, sizeof *u);
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.info, offset, DWARFSECS.info.len);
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

// Reads ".debug_aranges": gives the unit that lists a range holding a in *found (none:
// 0xFFFFFFFF), and notes the units it lists. Gives false when the section is absent,
// damaged or lists more units than are noted: then it is no guide.
static bool read_aranges(uint32_t a, uint32_t* found) {
  *found = 0xFFFFFFFFu;
  listed_count = 0;
  if (DWARFSECS.aranges.len == 0) return false;
  block_bind(&DWARFBLOCKS.list, &DWARFSECS.aranges);
  uint32_t offset = 0;
  while (offset < DWARFSECS.aranges.len) {
    dwarf_cursor c = cursor_at(&DWARFBLOCKS.list, offset, DWARFSECS.aranges.len);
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
// those it does not list. Where a unit's own entry cannot be read, the search gives
// NO_READABLE_UNIT, so that its line program may still be found.
static unit_search find_unit(uint32_t a, dwarf_unit* u, die* d, uint32_t* after) {
  uint32_t first_die;
  uint32_t named;
  bool unreadable = false;
  bool guide = read_aranges(a, &named);
  if (guide && named != 0xFFFFFFFFu && read_unit(named, u, &first_die) && u->address_size != 0) {
    if (read_unit_die(u, first_die, d, after)) return UNIT_FOUND;
    unreadable = true;
  }
  bool any = false;
  // every unit header moves the offset on by at least its length field
  for (uint32_t offset = 0; offset < DWARFSECS.info.len; offset = u->end) {
    if (!read_unit(offset, u, &first_die)) break;
    any = true;
    if (u->address_size == 0 || (guide && is_listed(offset))) continue;
    uint32_t first;
    if (!read_unit_die(u, first_die, d, after)) {
      unreadable = true;
      continue;
    }
    if (range_holding(d, u, a, &first) != NO_RANGE) return UNIT_FOUND;
  }
  return any && !unreadable ? NO_UNIT : NO_READABLE_UNIT;
}

// The entry of the function or inlined call whose range holding a is the smallest, the
// later one of equal ranges (so an inlined call within its caller); 0 when none holds a.
// Its range's first address goes to start.
static uint32_t find_function(const dwarf_unit* u, uint32_t first_die, uint32_t a,
                              uint32_t* start) {
  uint32_t best = 0, best_size = 0;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.info, first_die, u->end);
  while (!c.bad && c.offset < c.end) {
    uint32_t at = c.offset;
    die d;
    if (!read_die(&c, u, &d)) break;
    if (d.tag != DW_TAG_subprogram && d.tag != DW_TAG_inlined_subroutine) continue;
    uint32_t first;
    uint32_t size = range_holding(&d, u, a, &first);
    if (size != NO_RANGE && (best == 0 || size <= best_size)) {
      best = at;
      best_size = size;
      *start = first;
    }
  }
  return best;
}

// The name of the entry at offset, as binutils gives it: a linkage name, its own or one of
// the entries it refers to (abstract origin, specification); else, for an inlined call or a
// function that is not external, the ELF symbol that holds a; else its plain name.
static void function_name(const dwarf_unit* u, uint32_t offset, uint32_t a, SHORTSTRING* func) {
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
    if (i == 0) symbol_named = d.tag == DW_TAG_inlined_subroutine || d.external.kind == V_NONE;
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

void DWARFLINEINFO(uint32_t a, SHORTSTRING* func, SHORTSTRING* source, int32_t* line) {
  dwarf_blocks_reset();
  abbrev_indexed = false;
  unit_dir.len = 0;
  dwarf_unit u;
  die d;
  uint32_t after;
  unit_search search = find_unit(a, &u, &d, &after);
  bool search_programs = search == NO_READABLE_UNIT;
  if (search == UNIT_FOUND) {
    bool has_lines = d.stmt_list.kind == V_SEC_OFFSET || d.stmt_list.kind == V_CONST;
    // the function first: the line depends on whether a is its first address
    uint32_t start = 0;
    uint32_t function = find_function(&u, after, a, &start);
    // a faulting instruction's own address belongs to the row it begins, as a function's
    // first address does
    if (BACKTRACEEXACT) start = a;
    if (has_lines) line_of_address(d.stmt_list.v, a, start, &u, &unit_dir, line, source);
    if (function != 0) {
      function_name(&u, function, a, func);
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
