// The ELF symbol table as binutils consults it for a function whose entries give no linkage
// name (a static C++ function, an inlined call): the symbol that holds the address names it.
#include "diagnostics/dwarf/dwarfformat.h"

static const uint32_t SYMBOL_SIZE = 16;
static const uint8_t STT_NOTYPE = 0, STT_FUNC = 2;
static const uint16_t SHN_UNDEF = 0, SHN_LORESERVE = 0xff00;

bool symbol_name(uint32_t a, SHORTSTRING* func) {
  const TDWARFSECTION& symtab = dwarf_section(&DWARFSECS.symtab);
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
