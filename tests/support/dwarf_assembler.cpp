// Builds DWARF line programs and units in memory for the tests of the DWARF lookup.
#include "tests/support/dwarf_assembler.h"

#include "tests/support/fake_platform.h"

namespace dwarf_asm {

// Only the low eight bits of v are kept, so callers may pass wider values. Each append returns the
// buffer itself, so a chain of calls reads in the order of the bytes.
Bytes& Bytes::u8(uint32_t v) {
  s += static_cast<char>(v);
  return *this;
}
// Low byte first: 0x1234 becomes 34 12, and u32 builds on the same order.
Bytes& Bytes::u16(uint32_t v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
Bytes& Bytes::u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. The
// test comes after the body, so that zero still takes one byte.
Bytes& Bytes::uleb(uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    u8(v != 0 ? byte | 0x80 : byte);
  } while (v != 0);
  return *this;
}
// Stops only when the rest is pure sign and bit 6 of the last byte agrees with it. So 64 takes two
// bytes, C0 00, since 40 alone would read back as -64; -2 takes one, 7E.
Bytes& Bytes::sleb(int64_t v) {
  for (;;) {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    bool done = (v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0);
    u8(done ? byte : byte | 0x80);
    if (done) return *this;
  }
}
Bytes& Bytes::str(const std::string& text) {
  s += text;
  s += '\0';
  return *this;
}
Bytes& Bytes::raw(const std::string& bytes) {
  s += bytes;
  return *this;
}

// An extended opcode: a zero, the length of what follows (5: the opcode byte and a four-byte
// address), then opcode 2.
Program& Program::set_address(uint32_t a) {
  b.u8(0).uleb(5).u8(2).u32(a);
  return *this;
}
Program& Program::advance_pc(uint32_t n) {
  b.u8(2).uleb(n);
  return *this;
}
Program& Program::advance_line(int32_t n) {
  b.u8(3).sleb(n);
  return *this;
}
Program& Program::set_file(uint32_t file) {
  b.u8(4).uleb(file);
  return *this;
}
Program& Program::copy() {
  b.u8(1);
  return *this;
}
// Packs both advances into one byte, which u8 would cut if the sum passed 255. line_advance must
// lie from LINE_BASE to LINE_BASE + LINE_RANGE - 1. The constants are used here, so the table's
// own line_range and opcode_base must equal them for the opcode to decode to these advances.
Program& Program::special(uint32_t address_advance, int32_t line_advance) {
  b.u8(static_cast<uint32_t>(line_advance - LINE_BASE) + LINE_RANGE * address_advance +
       OPCODE_BASE);
  return *this;
}
// Advances the address as special opcode 255 would, but adds no row and leaves the line alone.
Program& Program::const_add_pc() {
  b.u8(8);
  return *this;
}
// The one standard opcode whose operand is a plain 16-bit number, not LEB128.
Program& Program::fixed_advance_pc(uint16_t n) {
  b.u8(9).u16(n);
  return *this;
}
Program& Program::end_sequence() {
  b.u8(0).uleb(1).u8(1);
  return *this;
}

// Operand counts of standard opcodes 1 to 12, at index opcode - 1; they suit an opcode base of 13.
static const char STANDARD_LENGTHS[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

static void path(Bytes& b, uint32_t form, const std::string& text, std::string* line_str,
                 std::string* str) {
  // For the two string-section forms the entry holds an offset, taken before the text is appended;
  // any other form puts the text inline.
  if (form == 0x1f || form == 0x0e) {
    std::string* strings = form == 0x1f ? line_str : str;
    b.u32(static_cast<uint32_t>(strings->size()));
    *strings += text;
    *strings += '\0';
  } else {
    b.str(text);
  }
}

// Works from the inside out, because each length precedes the bytes it counts. It may append to
// both string sections, so they are complete only after the call.
std::string line_section(const LineTable& t, std::string* line_str, std::string* str) {
  Bytes tables;
  if (t.version >= 5) {
    tables.u8(1).uleb(1).uleb(t.path_form).uleb(t.dirs.size());
    for (const std::string& d : t.dirs) path(tables, t.path_form, d, line_str, str);
    // The file entry format: a path (1), a directory index (2) and, with md5, a digest (5) in the
    // 16-byte form 0x1e. The loop below must write its values in this order and these forms.
    tables.u8(t.md5 ? 3 : 2).uleb(1).uleb(t.path_form).uleb(2).uleb(t.dir_index_form);
    if (t.md5) tables.uleb(5).uleb(0x1e);
    tables.uleb(t.files.size());
    for (const File& f : t.files) {
      path(tables, t.path_form, f.name, line_str, str);
      if (t.dir_index_form == 0x0b)
        tables.u8(f.dir);
      else if (t.dir_index_form == 0x05)
        tables.u16(f.dir);
      else
        tables.uleb(f.dir);
      if (t.md5) tables.raw(std::string(16, '\x5a'));
    }
  } else {
    // Before version 5 an empty string ends each list, and a file carries its directory, time and
    // size, the last two zero here.
    for (const std::string& d : t.dirs) tables.str(d);
    tables.u8(0);
    for (const File& f : t.files) tables.str(f.name).uleb(f.dir).uleb(0).uleb(0);
    tables.u8(0);
  }
  Bytes after_length;  // from the header length on
  after_length.u8(1);  // minimum instruction length
  if (t.version >= 4) after_length.u8(1);
  after_length.u8(1).u8(static_cast<uint8_t>(LINE_BASE)).u8(t.line_range).u8(t.opcode_base);
  std::string lengths = t.opcode_lengths;
  if (lengths.empty()) lengths.assign(STANDARD_LENGTHS, sizeof STANDARD_LENGTHS);
  after_length.raw(lengths).raw(tables.s);
  Bytes unit;
  unit.u16(t.version);
  if (t.version >= 5) unit.u8(4).u8(0);
  // The header length counts only what lies between itself and the program, which is how a reader
  // finds the first opcode.
  unit.u32(static_cast<uint32_t>(after_length.s.size())).raw(after_length.s).raw(t.program);
  Bytes out;
  out.u32(static_cast<uint32_t>(unit.s.size())).raw(unit.s);
  return out.s;
}

// Each entry gets an abbreviation of its own: code, tag, children, then the pairs.
struct Writer {
  const Unit& u;
  Bytes abbrev, info;
  std::string* str;
  // Raised before use, so codes start at 1: a zero code ends a list of children.
  uint32_t code = 0;
  size_t header = 0;  // where the entries begin in info, after the unit header

  // Counted from the start of the unit, header included, as FORM_ref4 needs.
  uint32_t offset() const { return static_cast<uint32_t>(info.s.size()); }
  // Writes the abbreviation and the code only; the caller must append the values next, in the
  // order of specs.
  void entry(uint32_t tag, bool children, const std::vector<std::pair<uint32_t, uint32_t>>& specs) {
    abbrev.uleb(++code).uleb(tag).u8(children ? 1 : 0);
    for (const auto& [attribute, form] : specs) abbrev.uleb(attribute).uleb(form);
    abbrev.u8(0).u8(0);
    info.uleb(code);
  }
  void strp(const std::string& text) {
    info.u32(static_cast<uint32_t>(str->size()));
    *str += text;
    *str += '\0';
  }
  // the abstract instances of every inlined call, ahead of the functions that hold them
  void abstract(const Function& f, std::vector<uint32_t>* at) {
    for (const Function& g : f.inlined) {
      // Recorded before the entry is written, parents before their nested calls: the order in
      // which function() uses them up.
      at->push_back(offset());
      if (g.linkage_name.empty()) {
        entry(TAG_subprogram, false, {{AT_name, FORM_string}, {AT_inline, FORM_data1}});
        info.str(g.name).u8(1);
      } else {
        entry(TAG_subprogram, false,
              {{AT_name, FORM_string}, {AT_linkage_name, FORM_strp}, {AT_inline, FORM_data1}});
        info.str(g.name);
        strp(g.linkage_name);
        info.u8(1);
      }
      abstract(g, at);
    }
  }
  void function(const Function& f, uint32_t tag, std::vector<uint32_t>::const_iterator* origin) {
    std::vector<std::pair<uint32_t, uint32_t>> specs;
    if (tag == TAG_inlined_subroutine) {
      specs.push_back({AT_abstract_origin, FORM_ref4});
    } else {
      specs.push_back({AT_name, FORM_string});
      if (!f.linkage_name.empty()) specs.push_back({AT_linkage_name, FORM_strp});
      // FORM_flag_present takes no byte in the entry; FORM_flag takes one, written below for
      // versions under 4.
      if (f.external)
        specs.push_back({AT_external, u.version >= 4 ? FORM_flag_present : FORM_flag});
    }
    specs.push_back({AT_low_pc, FORM_addr});
    // As an address it is the end itself, as data4 the size: 0x1000 to 0x1020 gives 0x20.
    specs.push_back({AT_high_pc, f.high_as_address ? FORM_addr : FORM_data4});
    bool call = tag == TAG_inlined_subroutine && f.call_line != 0;
    if (call) {
      specs.push_back({AT_call_file, FORM_data1});
      specs.push_back({AT_call_line, FORM_data2});
    }
    entry(tag, !f.inlined.empty(), specs);
    if (tag == TAG_inlined_subroutine) {
      info.u32(**origin);
      ++*origin;
    } else {
      info.str(f.name);
      if (!f.linkage_name.empty()) strp(f.linkage_name);
      if (f.external && u.version < 4) info.u8(1);
    }
    info.u32(f.low).u32(f.high_as_address ? f.high : f.high - f.low);
    if (call) info.u8(static_cast<uint8_t>(f.call_file)).u16(static_cast<uint16_t>(f.call_line));
    if (f.inlined.empty()) return;
    for (const Function& g : f.inlined) function(g, TAG_inlined_subroutine, origin);
    info.u8(0);
  }
};

std::string info_section(const Unit& u, std::string* abbrev, std::string* str) {
  Writer w{u, {}, {}, str};
  // the header, its length filled in at the end
  w.info.u32(0).u16(u.version);
  // Version 5 adds a unit type and puts the address size before the abbreviation offset. The
  // offset is the section's present size, so this unit's table lands there when appended below.
  if (u.version >= 5)
    w.info.u8(1).u8(4).u32(static_cast<uint32_t>(abbrev->size()));
  else
    w.info.u32(static_cast<uint32_t>(abbrev->size())).u8(4);
  w.entry(TAG_compile_unit, true,
          {{AT_comp_dir, FORM_strp},
           {AT_low_pc, FORM_addr},
           {AT_high_pc, FORM_data4},
           {AT_stmt_list, u.version >= 4 ? FORM_sec_offset : FORM_data4}});
  w.strp(u.comp_dir);
  w.info.u32(u.low).u32(u.high - u.low).u32(u.stmt_list);
  std::vector<uint32_t> origins;
  // All origins are gathered before the iterator is taken, since a later push_back could
  // invalidate it.
  for (const Function& f : u.functions) w.abstract(f, &origins);
  std::vector<uint32_t>::const_iterator origin = origins.begin();
  for (const Function& f : u.functions) w.function(f, TAG_subprogram, &origin);
  w.info.u8(0);
  w.abbrev.u8(0);
  *abbrev += w.abbrev.s;
  std::string out = w.info.s;
  // The unit length leaves out its own four bytes.
  uint32_t length = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (8 * i));
  return out;
}

std::string aranges_section(uint32_t low, uint32_t high) {
  Bytes b;
  // length, version 2, the unit's offset, address size 4, no segments; pairs from byte 16
  b.u32(28).u16(2).u32(0).u8(4).u8(0).u32(0);
  // The pair of zeros ends the list.
  b.u32(low).u32(high - low).u32(0).u32(0);
  return b.s;
}

// Numbers entries depth first, in step in both sections. Attribute values go in raw, so each must
// already be encoded in its form.
static void write_entry(const Entry& e, uint32_t* code, Bytes* abbrev, Bytes* info) {
  abbrev->uleb(++*code).uleb(e.tag).u8(e.children.empty() ? 0 : 1);
  for (const Attribute& a : e.attributes) abbrev->uleb(a.name).uleb(a.form);
  abbrev->u8(0).u8(0);
  info->uleb(*code);
  for (const Attribute& a : e.attributes) info->raw(a.value);
  if (e.children.empty()) return;
  for (const Entry& child : e.children) write_entry(child, code, abbrev, info);
  info->u8(0);
}

std::string unit_section(uint16_t version, const Entry& root, std::string* abbrev) {
  Bytes header, entries, codes;
  uint32_t code = 0;
  write_entry(root, &code, &codes, &entries);
  codes.u8(0);
  header.u16(version);
  if (version >= 5)
    header.u8(1).u8(4).u32(static_cast<uint32_t>(abbrev->size()));
  else
    header.u32(static_cast<uint32_t>(abbrev->size())).u8(4);
  *abbrev += codes.s;
  Bytes out;
  out.u32(static_cast<uint32_t>(header.s.size() + entries.s.size())).raw(header.s).raw(entries.s);
  return out.s;
}

std::vector<stabs_asm::Section> sections(const Unit& u, const LineTable& t) {
  std::string line_str, str, abbrev;
  // Both builders append to str, so they must run before the sections are copied into out; earlier
  // offsets stay valid because str only grows.
  std::string line = line_section(t, &line_str, &str);
  std::string info = info_section(u, &abbrev, &str);
  std::vector<stabs_asm::Section> out = {
      {".debug_info", info}, {".debug_abbrev", abbrev}, {".debug_line", line}, {".debug_str", str}};
  if (!line_str.empty()) out.push_back({".debug_line_str", line_str});
  return out;
}

void install(const std::vector<stabs_asm::Section>& sections) {
  stabs_asm::install("C:\\app\\divisione.exe", stabs_asm::elf_image(sections));
}

}  // namespace dwarf_asm
