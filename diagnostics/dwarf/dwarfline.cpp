// The DWARF line program (versions 2 to 5): its header, the rows it describes, and the name
// of a row's file from the header's directory and file tables.
#include "diagnostics/dwarf/dwarfformat.h"
#include "platform/platform.h"

enum : uint8_t {
  DW_LNS_copy = 1,
  DW_LNS_advance_pc,
  DW_LNS_advance_line,
  DW_LNS_set_file,
  DW_LNS_set_column,
  DW_LNS_negate_stmt,
  DW_LNS_set_basic_block,
  DW_LNS_const_add_pc,
  DW_LNS_fixed_advance_pc,
  DW_LNS_set_prologue_end,
  DW_LNS_set_epilogue_begin,
  DW_LNS_set_isa,
};
enum : uint8_t { DW_LNE_end_sequence = 1, DW_LNE_set_address = 2 };
enum : uint32_t { DW_LNCT_path = 1, DW_LNCT_directory_index = 2 };

struct line_header {
  uint32_t end;      // the offset just after the program
  uint32_t program;  // the offset of its first opcode
  uint16_t version;
  uint8_t address_size;
  uint8_t min_inst_length;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  uint32_t tables;  // offset of the directory table
  // the LEB128 arguments of each standard opcode (1 to opcode_base - 1), as the header gives
  uint8_t opcode_lengths[256];
  // what each special opcode (opcode_base to 255) adds to the address and to the line
  uint16_t address_advance[256];
  int16_t line_advance[256];
};

uint32_t line_program_end(uint32_t offset) {
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.line, offset, SECTION_END);
  return get_unit_end(&c);
}

// The header of the program being read, in static memory for its opcodes' counts.
FAULT_PATH_DATA static line_header header;

// Reads the header of the program at offset; gives false for one the lookup cannot read.
// Inlined into both of its callers: a run-time error that a failed read raises in it is
// reported with no more frames than the line's lookup had before it named inlined calls.
__attribute__((always_inline)) static inline bool read_header(uint32_t offset, line_header* h) {
  h->end = line_program_end(offset);
  if (h->end == 0) return false;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.line, offset + 4, h->end);
  h->version = get_u16(&c);
  if (h->version < 2 || h->version > 5) return false;
  h->address_size = 4;
  if (h->version >= 5) {
    h->address_size = get_u8(&c);
    get_u8(&c);  // segment selector size
  }
  uint32_t header_length = get_u32(&c);
  if (c.bad || header_length > c.end - c.offset) return false;
  h->program = c.offset + header_length;
  h->min_inst_length = get_u8(&c);
  if (h->version >= 4) get_u8(&c);  // operations per instruction: 1 on x86
  get_u8(&c);                       // default is_stmt: rows are taken whatever it says
  h->line_base = static_cast<int8_t>(get_u8(&c));
  h->line_range = get_u8(&c);
  h->opcode_base = get_u8(&c);
  // at most 254 counts, one byte each
  for (uint32_t i = 1; i < h->opcode_base; ++i) h->opcode_lengths[i] = get_u8(&c);
  h->tables = c.offset;
  // the tables must lie before the program
  if (c.bad || h->line_range == 0 || h->opcode_base == 0 || h->tables > h->program) return false;
  // the quotient and remainder of (opcode - opcode_base) by the line range, counted up over
  // the at most 255 special opcodes
  uint32_t quotient = 0, remainder = 0;
  for (uint32_t opcode = h->opcode_base; opcode < 256; ++opcode) {
    h->address_advance[opcode] = static_cast<uint16_t>(quotient * h->min_inst_length);
    h->line_advance[opcode] = static_cast<int16_t>(h->line_base + static_cast<int32_t>(remainder));
    if (++remainder == h->line_range) {
      remainder = 0;
      ++quotient;
    }
  }
  return true;
}

// The row registers that the lookup uses.
struct row {
  uint32_t address;
  uint32_t file;
  uint32_t line;
};

// Runs the program to the row whose range [its address, the next row's) in the same
// sequence holds a; gives false when none does. Where a begins that row and is not start,
// the row that holds a - 1 in the sequence is taken instead: a return address that begins a
// line belongs to the call that ends the line before. Rows of no bytes hold nothing.
static bool find_row(const line_header* h, uint32_t a, uint32_t start, row* found) {
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.line, h->program, h->end);
  row r = {0, 1, 1};
  row previous = r, before = r;
  bool have_previous = false, have_before = false;
  // every opcode takes at least one byte, so the loop ends at the program's end
  while (!c.bad && c.offset < c.end) {
    uint8_t opcode = get_u8(&c);
    bool emit = false, end_sequence = false;
    if (opcode >= h->opcode_base) {
      r.address += h->address_advance[opcode];
      r.line += static_cast<uint32_t>(static_cast<int32_t>(h->line_advance[opcode]));
      emit = true;
    } else if (opcode == 0) {
      uint32_t length = get_uleb32(&c);
      if (length == 0 || length > c.end - c.offset) break;
      uint32_t next = c.offset + length;
      uint8_t sub = get_u8(&c);
      if (sub == DW_LNE_end_sequence) {
        emit = end_sequence = true;
      } else if (sub == DW_LNE_set_address && length - 1 == 4) {
        r.address = get_u32(&c);
      }
      c.offset = next;
    } else {
      switch (opcode) {
        case DW_LNS_copy:
          emit = true;
          break;
        case DW_LNS_advance_pc:
          r.address += static_cast<uint32_t>(get_uleb(&c)) * h->min_inst_length;
          break;
        case DW_LNS_advance_line:
          r.line += static_cast<uint32_t>(get_sleb(&c));
          break;
        case DW_LNS_set_file:
          r.file = get_uleb32(&c);
          break;
        case DW_LNS_const_add_pc:
          r.address += (255u - h->opcode_base) / h->line_range * h->min_inst_length;
          break;
        case DW_LNS_fixed_advance_pc:
          r.address += get_u16(&c);
          break;
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block:
        case DW_LNS_set_prologue_end:
        case DW_LNS_set_epilogue_begin:
          break;
        default: {
          // set_column, set_isa and opcodes of later versions: as many LEB128 arguments as
          // the header says (at most 255)
          for (uint8_t i = 0; i < h->opcode_lengths[opcode]; ++i) skip_leb(&c);
          break;
        }
      }
    }
    if (!emit || c.bad) continue;
    // a - 1 wraps for a = 0, which no row can then hold before it
    if (have_previous && previous.address <= a - 1 && a - 1 < r.address) {
      before = previous;
      have_before = true;
    }
    if (have_previous && previous.address <= a && a < r.address) {
      *found = previous.address == a && a != start && have_before ? before : previous;
      return true;
    }
    previous = r;
    have_previous = !end_sequence;
    if (end_sequence) {
      r = {0, 1, 1};
      have_before = false;
    }
  }
  return false;
}

// The entry formats of a DWARF 5 directory or file table: what each field holds (one of
// DW_LNCT_path and DW_LNCT_directory_index, else 0) and its form (0, which no form is, for
// one beyond 16 bits), then the count of its entries and where they begin.
struct entry_formats {
  uint8_t count;
  uint8_t content[255];
  uint16_t form[255];
  uint32_t entries;
  uint32_t entry_count;
};
FAULT_PATH_DATA static entry_formats directory_formats, file_formats;

// Reads a table's formats and the count of its entries at the cursor, which stops at its
// first entry.
static void read_formats(dwarf_cursor* c, entry_formats* f) {
  f->count = get_u8(c);
  // at most 255 pairs
  for (uint8_t k = 0; k < f->count; ++k) {
    uint32_t content = get_uleb32(c);
    uint32_t form = get_uleb32(c);
    f->content[k] = content == DW_LNCT_path || content == DW_LNCT_directory_index
                        ? static_cast<uint8_t>(content)
                        : 0;
    f->form[k] = form <= 0xFFFFu ? static_cast<uint16_t>(form) : 0;
  }
  f->entry_count = get_uleb32(c);
  f->entries = c->offset;
}

// Passes over a table's entries from the cursor, its first, to entry wanted, past it only when
// to_end; gives the path and the directory index of entry wanted.
static void pass_entries(dwarf_cursor* c, const entry_formats* f, const dwarf_unit* u,
                         uint32_t wanted, bool to_end, dwarf_value* path, uint32_t* directory) {
  // every entry moves the cursor on (one that does not ends the loop), so the loop ends at
  // the table's end whatever the count says
  for (uint32_t i = 0; i < f->entry_count && !c->bad; ++i) {
    uint32_t start = c->offset;
    for (uint8_t k = 0; k < f->count && !c->bad; ++k) {
      dwarf_value v;
      read_form(c, f->form[k], 0, u, &v);
      if (i != wanted) continue;
      if (f->content[k] == DW_LNCT_path) *path = v;
      if (f->content[k] == DW_LNCT_directory_index && v.kind == V_CONST) *directory = v.v;
    }
    // entries of no bytes (no formats, or only implicit ones) would not move the cursor:
    // the count could hold the loop for four thousand million turns
    if (c->offset == start || (i == wanted && !to_end)) break;
  }
}

// The string at the cursor of a table before DWARF 5, ended by an empty string: gives false
// at the empty one.
static bool next_string(dwarf_cursor* c, dwarf_value* at) {
  *at = {V_LINE_STRING, c->offset};
  if (get_u8(c) == 0) return false;
  skip_string(c);
  return !c->bad;
}

// The name and the directory of file index file, from the header's tables; the directory
// is none (kind V_NONE) where the entry names the compilation directory. A DWARF 5 table
// gives its directory 0, the compilation directory, in first_directory.
static void file_entry(const line_header* h, const dwarf_unit* u, uint32_t file, dwarf_value* name,
                       dwarf_value* directory, dwarf_value* first_directory) {
  name->kind = directory->kind = first_directory->kind = V_NONE;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.line, h->tables, h->program);
  uint32_t index = 0;
  if (h->version >= 5) {
    // numbered from 0; directory 0 is the compilation directory, named in full. The files
    // follow the directories, which are passed over whole, then read again up to the file's.
    uint32_t unused;
    read_formats(&c, &directory_formats);
    pass_entries(&c, &directory_formats, u, 0, true, first_directory, &unused);
    read_formats(&c, &file_formats);
    pass_entries(&c, &file_formats, u, file, false, name, &index);
    dwarf_cursor d = cursor_at(&DWARFBLOCKS.line, directory_formats.entries, h->program);
    pass_entries(&d, &directory_formats, u, index, false, directory, &unused);
    return;
  }
  // numbered from 1; directory 0 is the compilation directory
  dwarf_value text;
  uint32_t directories = c.offset;
  while (next_string(&c, &text)) {
  }
  for (uint32_t i = 1; next_string(&c, &text); ++i) {
    index = get_uleb32(&c);
    get_uleb(&c);  // modification time
    get_uleb(&c);  // length
    if (i == file && !c.bad) {
      *name = text;
      break;
    }
  }
  if (name->kind == V_NONE || index == 0) return;
  c = cursor_at(&DWARFBLOCKS.line, directories, h->program);
  for (uint32_t i = 1; next_string(&c, &text); ++i) {
    if (i == index) {
      *directory = text;
      return;
    }
  }
}

static bool absolute(const char* path, int32_t length) { return length > 0 && path[0] == '/'; }

// Room for a directory, a separator and a file name, each cut at 255 bytes.
FAULT_PATH_DATA static char path[2 * SHORTSTRING_MAX + 1];
FAULT_PATH_DATA static SHORTSTRING table_dir;

// The file's name as binutils composes it (the directory of the entry, when it has one,
// before the name; the compilation directory before a relative result), less the
// compilation directory: so a file of that directory is named without one.
static void compose(const dwarf_value* name, const dwarf_value* directory, const dwarf_unit* u,
                    const SHORTSTRING* comp_dir, SHORTSTRING* source) {
  char* file = path + SHORTSTRING_MAX + 1;
  int32_t file_length = value_string(name, u, file, SHORTSTRING_MAX);
  if (file_length == 0) return;
  int32_t length = 0;
  if (!absolute(file, file_length)) {
    length = value_string(directory, u, path, SHORTSTRING_MAX);
    if (length > 0) path[length++] = '/';
  }
  __builtin_memmove(path + length, file, static_cast<uint32_t>(file_length));
  length += file_length;
  int32_t start = 0;
  if (absolute(path, length) && comp_dir->len > 0 && comp_dir->len < length &&
      __builtin_memcmp(path, comp_dir->text, comp_dir->len) == 0 && path[comp_dir->len] == '/')
    start = comp_dir->len + 1;
  ss_clear(source);
  ss_append(source, path + start, length - start);
}

// Names file number file of the program of header h into source (empty when it has none).
static void name_file(const line_header* h, uint32_t file, const dwarf_unit* u,
                      const SHORTSTRING* comp_dir, SHORTSTRING* source) {
  // the forms of the tables are read as the unit's, with the table's address size
  dwarf_unit table_unit = {};
  if (u != nullptr) table_unit = *u;
  table_unit.version = h->version;
  table_unit.address_size = h->address_size;
  u = &table_unit;
  dwarf_value name, directory, first;
  file_entry(h, u, file, &name, &directory, &first);
  // without its unit, a DWARF 5 table still names the compilation directory: its entry 0
  if (comp_dir->len == 0 && h->version >= 5) {
    table_dir.len = static_cast<uint8_t>(value_string(&first, u, table_dir.text, SHORTSTRING_MAX));
    comp_dir = &table_dir;
  }
  compose(&name, &directory, u, comp_dir, source);
}

bool line_of_address(uint32_t offset, uint32_t a, uint32_t start, const dwarf_unit* u,
                     const SHORTSTRING* comp_dir, int32_t* line, SHORTSTRING* source) {
  line_header& h = header;
  row r;
  if (!read_header(offset, &h) || !find_row(&h, a, start, &r)) return false;
  *line = static_cast<int32_t>(r.line);
  name_file(&h, r.file, u, comp_dir, source);
  // a line is shown with its file only: without a name the row counts for nothing
  if (source->len == 0) *line = 0;
  return true;
}

bool line_file_name(uint32_t offset, uint32_t file, const dwarf_unit* u,
                    const SHORTSTRING* comp_dir, SHORTSTRING* source) {
  line_header& h = header;
  ss_clear(source);
  if (!read_header(offset, &h)) return false;
  name_file(&h, file, u, comp_dir, source);
  return source->len > 0;
}
