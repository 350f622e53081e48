// The address ranges of units, functions and inlined calls: low and high address, or a range
// list in ".debug_ranges" (DWARF 2 to 4) or ".debug_rnglists" (DWARF 5).
#include "diagnostics/dwarf/dwarfformat.h"

enum : uint8_t {
  DW_RLE_end_of_list,
  DW_RLE_base_addressx,
  DW_RLE_startx_endx,
  DW_RLE_startx_length,
  DW_RLE_offset_pair,
  DW_RLE_base_address,
  DW_RLE_start_end,
  DW_RLE_start_length,
};

// The size of the range of a list that holds a, and its start; NO_RANGE when none does.
static uint32_t range_list_v4(const dwarf_unit* u, uint32_t offset, uint32_t a, uint32_t* start) {
  block_bind(&DWARFBLOCKS.list, &DWARFSECS.ranges);
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.list, offset, SECTION_END);
  uint32_t base = u->base_address;
  while (!c.bad) {
    uint32_t begin = get_u32(&c), end = get_u32(&c);
    if (c.bad || (begin == 0 && end == 0)) break;
    if (begin == 0xFFFFFFFFu) {
      base = end;
      continue;
    }
    if (a - (base + begin) < end - begin) {
      *start = base + begin;
      return end - begin;
    }
  }
  return NO_RANGE;
}

static uint32_t range_list_v5(const dwarf_unit* u, uint32_t offset, uint32_t a, uint32_t* start) {
  block_bind(&DWARFBLOCKS.list, &DWARFSECS.rnglists);
  dwarf_cursor c = cursor_at(&DWARFBLOCKS.list, offset, SECTION_END);
  uint32_t base = u->base_address;
  while (!c.bad) {
    uint8_t kind = get_u8(&c);
    uint32_t begin = 0, end = 0;
    dwarf_value x = {V_ADDRX, 0};
    switch (kind) {
      case DW_RLE_end_of_list:
        return NO_RANGE;
      case DW_RLE_base_addressx:
        x.v = get_uleb32(&c);
        if (!value_address(&x, u, &base)) return NO_RANGE;
        continue;
      case DW_RLE_startx_endx:
      case DW_RLE_startx_length: {
        x.v = get_uleb32(&c);
        uint32_t second = get_uleb32(&c);
        if (!value_address(&x, u, &begin)) return NO_RANGE;
        if (kind == DW_RLE_startx_length) {
          end = begin + second;
        } else {
          x.v = second;
          if (!value_address(&x, u, &end)) return NO_RANGE;
        }
        break;
      }
      case DW_RLE_offset_pair:
        begin = base + get_uleb32(&c);
        end = base + get_uleb32(&c);
        break;
      case DW_RLE_base_address:
        base = get_u32(&c);
        continue;
      case DW_RLE_start_end:
        begin = get_u32(&c);
        end = get_u32(&c);
        break;
      case DW_RLE_start_length:
        begin = get_u32(&c);
        end = begin + get_uleb32(&c);
        break;
      default:
        return NO_RANGE;
    }
    if (c.bad) break;
    if (a - begin < end - begin) {
      *start = begin;
      return end - begin;
    }
  }
  return NO_RANGE;
}

uint32_t pc_range_holding(const dwarf_value* low_pc, const dwarf_value* high_pc,
                          const dwarf_value* ranges, const dwarf_unit* u, uint32_t a,
                          uint32_t* start) {
  uint32_t low, high;
  *start = 0;
  // a unit with ranges may give a low address too: the base of its lists
  if (value_address(low_pc, u, &low) && high_pc->kind != V_NONE) {
    *start = low;
    if (high_pc->kind == V_CONST) {
      high = low + high_pc->v;
    } else if (!value_address(high_pc, u, &high)) {
      return NO_RANGE;
    }
    return a - low < high - low ? high - low : NO_RANGE;
  }
  const dwarf_value& r = *ranges;
  if (u->version < 5)
    return r.kind == V_SEC_OFFSET || r.kind == V_CONST ? range_list_v4(u, r.v, a, start) : NO_RANGE;
  uint32_t offset = r.v;
  if (r.kind == V_RNGLISTX) {
    // an index into the offsets that follow the table's header, each from the table's base
    block_bind(&DWARFBLOCKS.list, &DWARFSECS.rnglists);
    if (!table_entry(&DWARFBLOCKS.list, u->rnglists_base, r.v, &offset)) return NO_RANGE;
    offset += u->rnglists_base;
  } else if (r.kind != V_SEC_OFFSET) {
    return NO_RANGE;
  }
  return range_list_v5(u, offset, a, start);
}
