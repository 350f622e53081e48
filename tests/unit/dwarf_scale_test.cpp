// What one DWARF lookup reads as the program grows: the bytes read from the file for one
// backtrace line stay within a few times the size of the sections, for a large program as a
// compiler writes it and for legal shapes that once made the lookup read a part again for
// every entry, every row or every file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/system.h"
#include "diagnostics/dwarf/dwarf.h"
#include "diagnostics/lineinfo.h"
#include "tests/support/dwarf_assembler.h"
#include "tests/support/fake_platform.h"
#include "tests/support/reader_helpers.h"
#include "tests/support/runtime_state.h"

using namespace dwarf_asm;  // its builders, and the tags, attributes and forms it writes
using reader_helpers::text_of;
using stabs_asm::Section;

namespace {

const uint32_t MAIN = 0x08049000;
const char COMP_DIR[] = "/build/dir";

// The attributes and forms of GCC's entries that the assembler does not write.
enum : uint32_t {
  AT_prototyped = 0x27,
  AT_decl_column = 0x39,
  AT_decl_file = 0x3a,
  AT_decl_line = 0x3b,
  AT_frame_base = 0x40,
  AT_type = 0x49,
  AT_call_all_tail_calls = 0x7c,
  FORM_data2 = 0x05,
  FORM_exprloc = 0x18,
  FORM_implicit_const = 0x21,
};

// A DWARF 5 unit of functions that all share one abbreviation, as GCC writes them: code 1 the
// unit, code 2 a function (specification gives its attributes after name, low and high pc,
// and values the bytes each of its entries carries for them), code 3 the type they return.
struct SharedUnit {
  Bytes abbrev, info;
  std::string str;
  size_t type_at = 0;

  SharedUnit(const Bytes& specification) {
    abbrev.uleb(1).uleb(TAG_compile_unit).u8(1);
    abbrev.uleb(AT_comp_dir).uleb(FORM_string).uleb(AT_low_pc).uleb(FORM_addr);
    abbrev.uleb(AT_high_pc).uleb(FORM_data4).uleb(AT_stmt_list).uleb(FORM_sec_offset);
    abbrev.u8(0).u8(0);
    abbrev.uleb(2).uleb(TAG_subprogram).u8(0);
    abbrev.uleb(AT_name).uleb(FORM_strp).uleb(AT_low_pc).uleb(FORM_addr);
    abbrev.uleb(AT_high_pc).uleb(FORM_data4).raw(specification.s);
    abbrev.u8(0).u8(0);
    abbrev.uleb(3).uleb(0x24).u8(0).uleb(AT_name).uleb(FORM_string).u8(0).u8(0);
    abbrev.u8(0);
    info.u32(0).u16(5).u8(1).u8(4).u32(0);  // its length is set by finish
  }
  void begin(uint32_t low, uint32_t high) {
    info.uleb(1).str(COMP_DIR).u32(low).u32(high - low).u32(0);
    type_at = info.s.size();
    info.uleb(3).str("int");
  }
  void function(const std::string& name, uint32_t low, uint32_t size, const Bytes& values) {
    info.uleb(2).u32(static_cast<uint32_t>(str.size())).u32(low).u32(size).raw(values.s);
    str += name;
    str += '\0';
  }
  std::vector<Section> finish(const std::string& line, const std::string& line_str) {
    info.u8(0);
    std::string bytes = info.s;
    uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(length >> (8 * i));
    std::vector<Section> out = {{".debug_info", bytes},
                                {".debug_abbrev", abbrev.s},
                                {".debug_line", line},
                                {".debug_str", str}};
    if (!line_str.empty()) out.push_back({".debug_line_str", line_str});
    return out;
  }
};

// A DWARF 5 line table of one file, directory 0 the compilation directory.
std::string dwarf5_lines(const std::string& program, std::string* line_str, std::string* str) {
  LineTable t;
  t.version = 5;
  t.dirs = {COMP_DIR};
  t.files = {{"divisione.cpp", 0}, {"divisione.cpp", 0}};
  t.path_form = 0x1f;
  t.program = program;
  return dwarf_asm::line_section(t, line_str, str);
}

class DwarfScale : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_state::reset();
    BACKTRACESTRFUNC = STABBACKTRACESTR;
  }

  struct Found {
    std::string func, source;
    int32_t line;
    uint64_t bytes_read;
  };
  // One lookup, and the bytes it read from the file.
  static Found look_up(uint32_t address) {
    size_t before = fake::calls().size();
    SHORTSTRING func, source;
    int32_t line = -1;
    GETLINEINFO(address, &func, &source, &line);
    uint64_t bytes = 0;
    for (size_t i = before; i < fake::calls().size(); ++i)
      if (fake::calls()[i].service == "ReadFile") bytes += fake::calls()[i].count;
    return {text_of(func), text_of(source), line, bytes};
  }
  // What a lookup may read: the file's headers, and each of its sections three times over.
  static uint64_t bound(const std::vector<Section>& sections) {
    uint64_t size = 0;
    for (const Section& s : sections) size += s.bytes.size();
    return 3 * size + 64 * 1024;
  }
};

// A program of 20,000 functions of three lines each, as GCC 12 writes it at -O0 -g: one
// abbreviation for all the functions, a set_column before every row. A lookup that reads a
// part again for each entry or each row reads hundreds of times the sections.
TEST_F(DwarfScale, OneLineOfALargeProgramReadsItsSectionsAFewTimes) {
  const uint32_t FUNCTIONS = 20000, SIZE = 0x18;
  Bytes specification;
  specification.uleb(AT_external).uleb(FORM_flag_present).uleb(AT_decl_file).uleb(FORM_data1);
  specification.uleb(AT_decl_line).uleb(FORM_data2).uleb(AT_decl_column).uleb(FORM_data1);
  specification.uleb(AT_linkage_name).uleb(FORM_strp).uleb(AT_type).uleb(FORM_ref4);
  specification.uleb(AT_frame_base).uleb(FORM_exprloc).uleb(AT_call_all_tail_calls);
  specification.uleb(FORM_flag_present);
  SharedUnit unit(specification);
  unit.begin(MAIN, MAIN + FUNCTIONS * SIZE);
  Program p;
  p.set_address(MAIN);
  auto mangled = [](uint32_t i) {
    std::string name = "f" + std::to_string(i);
    return "_Z" + std::to_string(name.size()) + name + "v";
  };
  for (uint32_t i = 0; i < FUNCTIONS; ++i) {
    std::string name = "f" + std::to_string(i);
    // the linkage name follows the name among the strings
    uint32_t linkage = static_cast<uint32_t>(unit.str.size() + name.size() + 1);
    Bytes values;
    uint32_t line = 3 * i + 2;
    values.u8(1).u16(line).u8(5).u32(linkage).u32(static_cast<uint32_t>(unit.type_at));
    values.uleb(1).u8(0x9c);  // the frame base: DW_OP_call_frame_cfa
    unit.function(name, MAIN + i * SIZE, SIZE, values);
    unit.str += mangled(i);
    unit.str += '\0';
    // the three rows of each function, the first at its start; each after a set_column
    p.b.u8(5).uleb(5);
    if (i == 0)
      p.advance_line(1).copy();
    else
      p.special(0x08, 1);
    p.b.u8(5).uleb(9);
    p.special(0x08, 1);
    p.b.u8(5).uleb(1);
    p.special(0x08, 1);
  }
  p.advance_pc(0x08).end_sequence();
  std::string line_str, str;
  std::string line = dwarf5_lines(p.b.s, &line_str, &str);
  std::vector<Section> sections = unit.finish(line, line_str);
  dwarf_asm::install(sections);
  const uint32_t LAST = FUNCTIONS - 1;
  Found got = look_up(MAIN + LAST * SIZE + 0x0C);
  EXPECT_EQ(got.func, mangled(LAST));
  EXPECT_EQ(got.line, static_cast<int32_t>(3 * LAST + 2 + 1));
  EXPECT_EQ(got.source, "divisione.cpp");
  EXPECT_LE(got.bytes_read, bound(sections));
}

// Legal shapes that a compiler seldom writes, each looked up in its last function.
TEST_F(DwarfScale, UnusualShapesAreReadAFewTimes) {
  struct Case {
    const char* name;
    std::vector<Section> sections;
    uint32_t address;
    const char* func;
    int32_t line;
    const char* source;
  };
  std::vector<Case> cases;

  // 3,000 abbreviations, one for each function, their codes up to 3,001: both below and
  // above the codes the lookup indexes.
  {
    const uint32_t FUNCTIONS = 3000;
    Unit u;
    u.version = 4;
    u.comp_dir = COMP_DIR;
    u.low = MAIN;
    u.high = MAIN + FUNCTIONS * 0x10;
    Program p;
    p.set_address(MAIN).advance_line(1).copy();
    for (uint32_t i = 0; i < FUNCTIONS; ++i) {
      u.functions.push_back({"f" + std::to_string(i), "", MAIN + i * 0x10, MAIN + i * 0x10 + 0x10});
      if (i > 0) p.special(0x10, 3);
    }
    p.advance_pc(0x10).end_sequence();
    LineTable t;
    t.files = {{"divisione.cpp", 0}};
    t.program = p.b.s;
    std::vector<Section> s = dwarf_asm::sections(u, t);
    cases.push_back({"abbreviation codes above the index", s, MAIN + 2999 * 0x10 + 4, "f2999",
                     3 * 2999 + 2, "divisione.cpp"});
    cases.push_back({"an abbreviation code below it", s, MAIN + 700 * 0x10 + 4, "f700", 3 * 700 + 2,
                     "divisione.cpp"});
  }

  // One abbreviation of 60,000 attributes that take no bytes, among them a kept one given
  // 20,000 times, for 2,000 functions.
  {
    const uint32_t FUNCTIONS = 2000;
    Bytes specification;
    for (int i = 0; i < 20000; ++i) {
      specification.uleb(AT_prototyped).uleb(FORM_flag_present);
      specification.uleb(AT_decl_line).uleb(FORM_implicit_const).sleb(i);
      specification.uleb(AT_external).uleb(FORM_flag_present);
    }
    SharedUnit unit(specification);
    unit.begin(MAIN, MAIN + FUNCTIONS * 0x10);
    Program p;
    p.set_address(MAIN).advance_line(1).copy();
    for (uint32_t i = 0; i < FUNCTIONS; ++i) {
      unit.function("g" + std::to_string(i), MAIN + i * 0x10, 0x10, Bytes());
      if (i > 0) p.special(0x10, 3);
    }
    p.advance_pc(0x10).end_sequence();
    std::string line_str, str;
    std::string line = dwarf5_lines(p.b.s, &line_str, &str);
    cases.push_back({"an abbreviation of 60,000 attributes", unit.finish(line, line_str),
                     MAIN + 1999 * 0x10 + 4, "g1999", 3 * 1999 + 2, "divisione.cpp"});
  }

  // A DWARF 5 file table of 300,000 entries, the rows in its last, of the second directory.
  {
    const uint32_t FILES = 300000;
    LineTable t;
    t.version = 5;
    t.dirs = {COMP_DIR, "sub"};
    for (uint32_t i = 0; i + 1 < FILES; ++i) t.files.push_back({"f.c", 0});
    t.files.push_back({"last.c", 1});
    Program p;
    p.set_address(MAIN).set_file(FILES - 1).advance_line(2).copy().special(0x10, 1);
    p.advance_pc(0x10).end_sequence();
    t.program = p.b.s;
    Unit u;
    u.version = 5;
    u.comp_dir = COMP_DIR;
    u.low = MAIN;
    u.high = MAIN + 0x20;
    u.functions = {{"main", "", MAIN, MAIN + 0x20}};
    cases.push_back({"a file table of 300,000 entries", dwarf_asm::sections(u, t), MAIN + 0x14,
                     "main", 4, "sub/last.c"});
  }

  for (const Case& c : cases) {
    SetUp();
    dwarf_asm::install(c.sections);
    Found got = look_up(c.address);
    EXPECT_EQ(got.func, c.func) << c.name;
    EXPECT_EQ(got.line, c.line) << c.name;
    EXPECT_EQ(got.source, c.source) << c.name;
    EXPECT_LE(got.bytes_read, bound(c.sections)) << c.name;
  }
}

}  // namespace
