// The symbol table as binutils consults it for a function whose entries give no linkage
// name (a static C++ function, an inlined call): the symbol that holds the address names it.
// ELF's ".symtab", or the COFF symbol table of a PE image.
#include "diagnostics/dwarf/dwarfformat.h"
#include "diagnostics/exeinfo.h"

static const uint32_t SYMBOL_SIZE = 16;
static const uint8_t STT_NOTYPE = 0, STT_FUNC = 2;
static const uint16_t SHN_UNDEF = 0, SHN_LORESERVE = 0xff00;

static const uint32_t COFF_SYMBOL_SIZE = 18;
static const uint16_t COFF_FUNCTION = 0x20;  // the derived type "function" of a symbol's type
static const uint8_t COFF_EXTERNAL = 2, COFF_STATIC = 3;

// The COFF symbol table and the string table after it, as sections of E.
FAULT_PATH_DATA static TDWARFSECTION coff_symbols, coff_strings;

static uint32_t le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The function symbol of a PE image nearest below a, as binutils names it: the name less the
// underscore that 32-bit Windows puts before every C name (and so before "_Z").
static bool coff_symbol_name(uint32_t a, SHORTSTRING* func) {
  uint64_t file_size = static_cast<uint64_t>(E.file_size);
  // the open checked that the records lie inside the file, and the strings follow them
  if (E.string_table_pos >= file_size ||
      static_cast<uint64_t>(E.symbol_count) * COFF_SYMBOL_SIZE > file_size)
    return false;
  // found already: no section of the file's section table to look up
  coff_symbols = {E.symbol_table_pos, E.symbol_count * COFF_SYMBOL_SIZE, true};
  coff_strings = {E.string_table_pos, static_cast<uint32_t>(file_size - E.string_table_pos), true};
  block_bind(&DWARFBLOCKS.symbols, &coff_symbols);
  uint8_t best_name[8] = {};
  uint32_t best_value = 0;
  bool found = false;
  int32_t known_section = 0;
  uint32_t known_address = 0;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.symbols, 0, coff_symbols.len);
  // bounded by the table's length: each record and its auxiliary records take 18 bytes each
  while (!c.bad && c.offset < c.end) {
    uint8_t name[8];
    for (uint8_t& byte : name) byte = get_u8(&c);
    uint32_t value = get_u32(&c);
    int32_t section = static_cast<int16_t>(get_u16(&c));
    uint16_t type = get_u16(&c);
    uint8_t storage = get_u8(&c);
    uint8_t aux = get_u8(&c);
    skip(&c, static_cast<uint64_t>(aux) * COFF_SYMBOL_SIZE);
    if (c.bad || (type & 0xF0u) != COFF_FUNCTION || section < 1 ||
        (storage != COFF_EXTERNAL && storage != COFF_STATIC))
      continue;
    if (section != known_section) {
      if (!SECTIONADDRESSCOFF(&E, section, &known_address)) continue;
      known_section = section;
    }
    uint32_t address = known_address + value;
    if (address > a || (found && address <= best_value)) continue;
    found = true;
    best_value = address;
    __builtin_memcpy(best_name, name, sizeof name);
  }
  if (!found) return false;
  int32_t length = 0;
  if (le32(best_name) == 0) {
    // a long name: four zero bytes, then its offset in the string table
    block_bind(&DWARFBLOCKS.list, &coff_strings);
    length = section_string(&DWARFBLOCKS.list, le32(best_name + 4), func->text, SHORTSTRING_MAX);
  } else {
    while (length < 8 && best_name[length] != 0) {
      func->text[length] = static_cast<char>(best_name[length]);
      ++length;
    }
  }
  if (length > 1 && func->text[0] == '_') {
    __builtin_memmove(func->text, func->text + 1, static_cast<uint32_t>(length - 1));
    --length;
  }
  if (length == 0) return false;
  func->len = static_cast<uint8_t>(length);
  return true;
}

bool symbol_name(uint32_t a, SHORTSTRING* func) {
  const TDWARFSECTION& symtab = dwarf_section(&DWARFSECS.symtab);
  if (symtab.len == 0 && E.symbol_count > 0) return coff_symbol_name(a, func);
  if (symtab.len < SYMBOL_SIZE || dwarf_section(&DWARFSECS.strtab).len == 0) return false;
  uint32_t best_name = 0, best_value = 0, best_size = 0;
  bool found = false;
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.symbols, 0, symtab.len - symtab.len % SYMBOL_SIZE);
  while (!c.bad && c.offset < c.end) {
    uint32_t name = get_u32(&c), value = get_u32(&c), size = get_u32(&c);
    uint8_t type = get_u8(&c) & 0x0Fu;
    get_u8(&c);  // visibility
    uint16_t section = get_u16(&c);
    if (c.bad || (type != STT_FUNC && type != STT_NOTYPE) || section == SHN_UNDEF ||
        section >= SHN_LORESERVE || value > a)
      continue;
    if (!found || value > best_value || (value == best_value && size > best_size)) {
      found = true;
      best_name = name;
      best_value = value;
      best_size = size;
    }
  }
  if (!found) return false;
  block_bind(&DWARFBLOCKS.list, &DWARFSECS.strtab);
  int32_t length = section_string(&DWARFBLOCKS.list, best_name, func->text, SHORTSTRING_MAX);
  if (length == 0) return false;
  func->len = static_cast<uint8_t>(length);
  return true;
}
