// The DWARF lookup on sections built in memory: the line program of each version, the file
// names of its tables, the functions of a unit, and damaged or unreadable sections.
#include "diagnostics/dwarf/dwarf.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "core/system.h"
#include "diagnostics/lineinfo.h"
#include "tests/support/dwarf_assembler.h"
#include "tests/support/fake_platform.h"
#include "tests/support/pe_builder.h"
#include "tests/support/reader_helpers.h"
#include "tests/support/runtime_state.h"

using dwarf_asm::File;
using dwarf_asm::Function;
using dwarf_asm::LineTable;
using dwarf_asm::Program;
using dwarf_asm::Unit;
using reader_helpers::looked_up_tail;
using reader_helpers::text_of;
using stabs_asm::Section;

namespace {

const uint32_t MAIN = 0x08049000;  // first address of main, as linked
const char COMP_DIR[] = "/build/dir";

// main's rows as a compiler writes them: line 3 at its start, then 4, 6 and 7 every 0x10
// bytes, line 12 up to its end at MAIN + 0x50.
std::string main_rows() {
  Program p;
  p.set_address(MAIN).advance_line(2).copy();
  p.special(0x10, 1).special(0x10, 2).special(0x10, 1).special(0x10, 5);
  p.advance_pc(0x10).end_sequence();
  return p.b.s;
}

LineTable main_table(uint16_t version) {
  LineTable t;
  t.version = version;
  if (version >= 5) {
    t.dirs = {COMP_DIR};
    t.files = {{"divisione.cpp", 0}, {"divisione.cpp", 0}};
  } else {
    t.files = {{"divisione.cpp", 0}};
  }
  t.program = main_rows();
  return t;
}

Unit main_unit(uint16_t version) {
  Unit u;
  u.version = version;
  u.comp_dir = COMP_DIR;
  u.low = MAIN;
  u.high = MAIN + 0x50;
  u.functions = {{"main", "", MAIN, MAIN + 0x50}};
  return u;
}

std::vector<Section> dwarf_sections(const Unit& u, const LineTable& t) {
  return dwarf_asm::sections(u, t);
}

class Dwarf : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_state::reset();
    BACKTRACESTRFUNC = STABBACKTRACESTR;
  }

  struct Found {
    bool opened;
    std::string func, source;
    int32_t line;
  };
  static Found look_up(uint32_t address) {
    SHORTSTRING func, source;
    int32_t line = -1;
    bool opened = GETLINEINFO(address, &func, &source, &line);
    return {opened, text_of(func), text_of(source), line};
  }
  static std::string line_of(uint32_t address) {
    SHORTSTRING line;
    STABBACKTRACESTR(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &line);
    return text_of(line);
  }
  // The line of the address and every further one the second hook gives for it.
  static std::vector<std::string> lines_of(uint32_t address) {
    std::vector<std::string> lines = {line_of(address)};
    SHORTSTRING line;
    // more than the lookup can give shows a hook that does not stop
    while (lines.size() < 40 && STABBACKTRACENEXT(&line)) lines.push_back(text_of(line));
    return lines;
  }
};

std::string plain(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "  $%08X", address);
  return text;
}

class DwarfVersions : public Dwarf, public ::testing::WithParamInterface<int> {};

// Each address and what its backtrace line shows after "  $" and the eight digits.
TEST_P(DwarfVersions, NamesFunctionLineAndFileOfEachAddressOfTheBody) {
  int version = GetParam();
  dwarf_asm::install(dwarf_sections(main_unit(version), main_table(version)));
  const struct {
    uint32_t address;
    const char* shown;
  } CASES[] = {
      {MAIN, "  main,  line 3 of divisione.cpp"},         // the function's first address
      {MAIN + 0x0F, "  main,  line 3 of divisione.cpp"},  // the row's last byte
      {MAIN + 0x10, "  main,  line 3 of divisione.cpp"},  // the next row's first: the line before
      {MAIN + 0x11, "  main,  line 4 of divisione.cpp"},
      {MAIN + 0x25, "  main,  line 6 of divisione.cpp"},
      {MAIN + 0x4F, "  main,  line 12 of divisione.cpp"},  // the last byte before the end
      // just past the end: a return address there belongs to the call that ends main
      {MAIN + 0x50, "  main,  line 12 of divisione.cpp"},
      {MAIN + 0x51, ""},  // beyond it: nothing
      {MAIN - 1, ""},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(looked_up_tail(c.address), c.shown) << std::hex << c.address;
  EXPECT_FALSE(STABERR);
}

// Code inlined into its caller gets a line for each call it was inlined into, innermost
// first: the caller's name with the line and file of the call, out to the function.
TEST_P(DwarfVersions, NamesEachCallThatCodeWasInlinedIntoWithTheLineOfTheCall) {
  int version = GetParam();
  LineTable t = main_table(version);
  t.files.push_back({"shop.h", 0});
  const uint32_t HEADER = 2;  // numbered from 1 before DWARF 5, from 0 (twice the unit's) in 5
  Function inner{"inner", "_Z5innerv", MAIN + 0x18, MAIN + 0x20};
  inner.call_file = HEADER;
  inner.call_line = 21;
  Function outer{"outer", "", MAIN + 0x10, MAIN + 0x30};
  outer.call_file = 1;
  outer.call_line = 9;
  outer.inlined = {inner};
  Function main_function{"main", "", MAIN, MAIN + 0x50};
  main_function.inlined = {outer};
  Unit u = main_unit(version);
  u.functions = {main_function};
  dwarf_asm::install(dwarf_sections(u, t));
  const struct {
    uint32_t address;
    std::vector<std::string> shown;
  } CASES[] = {
      {MAIN + 0x1C,
       {"  inner(),  line 4 of divisione.cpp", "  outer,  line 21 of shop.h",
        "  main,  line 9 of divisione.cpp"}},
      {MAIN + 0x28, {"  outer,  line 6 of divisione.cpp", "  main,  line 9 of divisione.cpp"}},
      {MAIN + 0x44, {"  main,  line 12 of divisione.cpp"}},
      {MAIN + 0x60, {""}},
  };
  for (const auto& c : CASES) {
    std::vector<std::string> expected;
    for (const std::string& shown : c.shown) expected.push_back(plain(c.address) + shown);
    EXPECT_EQ(lines_of(c.address), expected) << std::hex << c.address;
  }
  // a plain line, after a failed open, has no further lines
  fake::reset();
  STABERR = true;
  EXPECT_EQ(lines_of(MAIN + 0x1C), std::vector<std::string>{plain(MAIN + 0x1C)});
}

INSTANTIATE_TEST_SUITE_P(Versions, DwarfVersions, ::testing::Values(2, 3, 4, 5));

// Of a nesting deeper than the lookup follows, the innermost call stays, after the fifteen
// outermost entries: sixteen lines, the innermost named with its own line.
TEST_F(Dwarf, KeepsTheInnermostCallOfADeepNestingAndTheOutermostFifteen) {
  const int DEPTH = 20;
  // call i holds [MAIN + i, MAIN + 0x50 - i) and was called at line 100 + i of the one outside
  auto call = [](int i) {
    Function f{"f" + std::to_string(i), "", MAIN + i, MAIN + 0x50 - i};
    f.call_file = 1;
    f.call_line = 100 + i;
    return f;
  };
  Function nested = call(DEPTH);
  for (int i = DEPTH - 1; i >= 1; --i) {
    Function outside = call(i);
    outside.inlined = {nested};
    nested = outside;
  }
  Function main_function{"main", "", MAIN, MAIN + 0x50};
  main_function.inlined = {nested};
  Unit u = main_unit(4);
  u.functions = {main_function};
  dwarf_asm::install(dwarf_sections(u, main_table(4)));
  const uint32_t a = MAIN + 0x28;
  std::vector<std::string> expected = {plain(a) + "  f20,  line 6 of divisione.cpp",
                                       plain(a) + "  f14,  line 120 of divisione.cpp"};
  for (int i = 13; i >= 1; --i)
    expected.push_back(plain(a) + "  f" + std::to_string(i) + ",  line " + std::to_string(101 + i) +
                       " of divisione.cpp");
  expected.push_back(plain(a) + "  main,  line 101 of divisione.cpp");
  EXPECT_EQ(lines_of(a), expected);
}

// The file of a row as binutils composes it from its entry, its directory and the unit's
// compilation directory, less the compilation directory.
TEST_F(Dwarf, NamesTheFileFromTheTablesLessTheCompilationDirectory) {
  const struct {
    const char* name;
    uint16_t version;
    std::vector<std::string> dirs;
    File file;
    uint32_t path_form, dir_index_form;
    bool md5;
    const char* source;
  } CASES[] = {
      {"a name of the compilation directory", 4, {}, {"t.c", 0}, 0x08, 0x0f, false, "t.c"},
      {"a relative directory", 4, {"sub"}, {"t.c", 1}, 0x08, 0x0f, false, "sub/t.c"},
      {"an absolute directory elsewhere", 3, {"/src"}, {"t.c", 1}, 0x08, 0x0f, false, "/src/t.c"},
      {"an absolute directory inside",
       2,
       {"/build/dir/inc"},
       {"t.h", 1},
       0x08,
       0x0f,
       false,
       "inc/t.h"},
      {"an absolute name",
       4,
       {"sub"},
       {"/usr/include/x.h", 1},
       0x08,
       0x0f,
       false,
       "/usr/include/x.h"},
      {"DWARF 5, directory 0", 5, {COMP_DIR}, {"t.c", 0}, 0x1f, 0x0f, false, "t.c"},
      {"DWARF 5, inline strings", 5, {COMP_DIR, "sub"}, {"t.c", 1}, 0x08, 0x0b, false, "sub/t.c"},
      {"DWARF 5, strp and MD5", 5, {COMP_DIR, "/src"}, {"t.c", 1}, 0x0e, 0x05, true, "/src/t.c"},
      {"DWARF 5, line_strp and MD5", 5, {COMP_DIR, "sub"}, {"t.c", 1}, 0x1f, 0x0f, true, "sub/t.c"},
  };
  for (const auto& c : CASES) {
    SetUp();
    LineTable t = main_table(c.version);
    t.dirs = c.dirs;
    // the rows use file 1: in DWARF 5 entry 0 comes before it
    t.files = {c.file};
    if (c.version >= 5) t.files.insert(t.files.begin(), File{"other.c", 0});
    t.path_form = c.path_form;
    t.dir_index_form = c.dir_index_form;
    t.md5 = c.md5;
    dwarf_asm::install(dwarf_sections(main_unit(c.version), t));
    Found got = look_up(MAIN + 0x12);
    EXPECT_EQ(got.source, c.source) << c.name;
    EXPECT_EQ(got.line, 4) << c.name;
  }
}

TEST_F(Dwarf, FollowsTheOpcodesThatMoveTheAddress) {
  // A header with one opcode more than DWARF 4 knows (13, two arguments): its special opcodes
  // begin at 14, and const_add_pc adds (255 - 14) / 14 = 17.
  auto special = [](uint32_t address_advance, int32_t line_advance) {
    return static_cast<uint32_t>(line_advance - dwarf_asm::LINE_BASE) +
           dwarf_asm::LINE_RANGE * address_advance + 14;
  };
  Program p;
  p.set_address(MAIN).copy().const_add_pc();
  p.b.u8(special(0, 1));
  p.fixed_advance_pc(0x100).advance_line(9).copy();
  p.b.u8(13).uleb(7).uleb(300);
  p.b.u8(0).uleb(3).u8(0x80).u16(0xFFFF);  // an extended opcode of no meaning, passed over
  p.set_file(1);
  p.b.u8(special(2, 1));
  p.advance_pc(4).end_sequence();
  LineTable t = main_table(4);
  t.opcode_base = 14;
  t.opcode_lengths = std::string("\0\1\1\1\1\0\0\0\1\0\0\1\2", 13);
  t.program = p.b.s;
  Unit u = main_unit(4);
  u.high = MAIN + 0x200;
  dwarf_asm::install(dwarf_sections(u, t));
  // rows begin at MAIN + 0x11, 0x111 and 0x113: there the line before, from the next byte on
  // their own
  const struct {
    uint32_t address;
    int32_t line;
  } CASES[] = {
      {MAIN + 0x10, 1},   {MAIN + 0x11, 1},   {MAIN + 0x12, 2},   {MAIN + 0x110, 2},
      {MAIN + 0x111, 2},  {MAIN + 0x112, 11}, {MAIN + 0x113, 11}, {MAIN + 0x114, 12},
      {MAIN + 0x116, 12}, {MAIN + 0x117, 0},
  };
  for (const auto& c : CASES) EXPECT_EQ(look_up(c.address).line, c.line) << std::hex << c.address;
}

TEST_F(Dwarf, TakesTheLastRowOfSeveralAtOneAddressAndKeepsSequencesApart) {
  Program p;
  // two rows at MAIN: the second holds it; a second sequence after a gap
  p.set_address(MAIN).copy().special(0, 5).special(8, 1).advance_pc(8).end_sequence();
  p.set_address(MAIN + 0x40).advance_line(19).copy().special(8, 1).advance_pc(8).end_sequence();
  LineTable t = main_table(4);
  t.program = p.b.s;
  Unit u = main_unit(4);
  u.high = MAIN + 0x60;
  u.functions = {};
  dwarf_asm::install(dwarf_sections(u, t));
  EXPECT_EQ(look_up(MAIN).line, 6);
  EXPECT_EQ(look_up(MAIN + 8).line, 6) << "a row's first address: the line before";
  EXPECT_EQ(look_up(MAIN + 9).line, 7);
  EXPECT_EQ(look_up(MAIN + 0x20).line, 0) << "in the gap between the sequences";
  EXPECT_EQ(look_up(MAIN + 0x40).line, 20);
  EXPECT_EQ(look_up(MAIN + 0x49).line, 21);
  EXPECT_EQ(look_up(MAIN + 0x50).line, 0) << "the end of the second sequence";
  EXPECT_EQ(look_up(MAIN + 0x10).line, 0) << "the end of the first";
}

// A backtrace names return addresses: one where a row begins is reported with the row that
// holds the byte before it, the line of the call, unless it is the first address of its
// function or inlined call, or of its sequence. The function is the one that holds it.
// main with an inlined call of twice, then helper over two sequences, each row 8 bytes long.
void install_rows_of_two_functions() {
  Program p;
  p.set_address(MAIN).advance_line(2).copy();            // 3 at main's start
  p.special(0x08, 1);                                    // 4
  p.advance_line(16).special(0x08, 0);                   // 20 at the inlined call's start
  p.advance_line(-15).special(0x08, 0);                  // 5, back in main
  p.special(0x08, 1).special(0, 1);                      // 6 of no bytes, then 7
  p.advance_line(23).special(0x10, 0).special(0x08, 1);  // 30 at helper's start, 31
  p.advance_pc(0x08).end_sequence();                     // at MAIN + 0x40
  p.set_address(MAIN + 0x40).advance_line(39).copy().special(0x08, 1);  // 40, 41: helper's
  p.advance_pc(0x08).end_sequence();
  LineTable t = main_table(4);
  t.program = p.b.s;
  Unit u = main_unit(4);
  Function main_function{"main", "", MAIN, MAIN + 0x30};
  main_function.inlined = {{"twice", "", MAIN + 0x10, MAIN + 0x18}};
  u.functions = {main_function, {"helper", "", MAIN + 0x30, MAIN + 0x50}};
  dwarf_asm::install(dwarf_sections(u, t));
}

TEST_F(Dwarf, AnAddressWhereARowBeginsHasTheLineBeforeInsideItsFunction) {
  install_rows_of_two_functions();
  const struct {
    const char* what;
    uint32_t address;
    const char* func;
    int32_t line;
  } CASES[] = {
      {"a function's first address", MAIN, "main", 3},
      {"a row's first address inside main", MAIN + 0x08, "main", 3},
      {"the byte after it", MAIN + 0x09, "main", 4},
      {"an inlined call's first address", MAIN + 0x10, "twice", 20},
      {"the return from the inlined call into main", MAIN + 0x18, "main", 20},
      {"a row after one of no bytes", MAIN + 0x20, "main", 5},
      {"the next function's first address", MAIN + 0x30, "helper", 30},
      {"a row's first address inside helper", MAIN + 0x38, "helper", 30},
      {"a sequence's first address, the one before ending there", MAIN + 0x40, "helper", 40},
      {"a row's first address in the second sequence", MAIN + 0x48, "helper", 40},
  };
  for (const auto& c : CASES) {
    Found got = look_up(c.address);
    EXPECT_EQ(got.func, c.func) << c.what;
    EXPECT_EQ(got.line, c.line) << c.what;
    EXPECT_EQ(got.source, "divisione.cpp") << c.what;
  }
}

// A return address past the end of its function (its call does not return, padding or the
// unit's end follows) names the call, from the byte before it; where that byte is not code
// either, nothing.
TEST_F(Dwarf, AReturnAddressPastItsFunctionsEndNamesTheCallBeforeIt) {
  Program p;
  p.set_address(MAIN).advance_line(2).copy().special(0x10, 1);  // 3, then 4 at MAIN + 0x10
  p.advance_pc(0x20).end_sequence();                            // main ends at MAIN + 0x30
  p.set_address(MAIN + 0x40).advance_line(39).copy();           // 40: helper's
  p.advance_pc(0x10).end_sequence();
  LineTable t = main_table(4);
  t.program = p.b.s;
  const struct {
    const char* what;
    uint32_t unit_high;  // the unit's and its listed range's end
    uint32_t address;
    const char* shown;
    bool listed = true;  // ".debug_aranges" lists the unit
  } CASES[] = {
      {"padding inside the unit", MAIN + 0x50, MAIN + 0x30, "  main,  line 4 of divisione.cpp"},
      {"deeper in the padding", MAIN + 0x50, MAIN + 0x38, ""},
      {"the next function's first address", MAIN + 0x50, MAIN + 0x40,
       "  helper,  line 40 of divisione.cpp"},
      {"the end of the unit", MAIN + 0x30, MAIN + 0x30, "  main,  line 4 of divisione.cpp"},
      {"past the end of the unit", MAIN + 0x30, MAIN + 0x31, ""},
      {"the end of a unit that no list names", MAIN + 0x30, MAIN + 0x30,
       "  main,  line 4 of divisione.cpp", false},
      {"past the end of a unit that no list names", MAIN + 0x30, MAIN + 0x31, "", false},
  };
  for (const auto& c : CASES) {
    runtime_state::reset();
    BACKTRACESTRFUNC = STABBACKTRACESTR;
    Unit u = main_unit(4);
    u.high = c.unit_high;
    u.functions = {{"main", "", MAIN, MAIN + 0x30}};
    if (c.unit_high > MAIN + 0x40) u.functions.push_back({"helper", "", MAIN + 0x40, MAIN + 0x50});
    std::vector<Section> sections = dwarf_sections(u, t);
    if (c.listed)
      sections.push_back({".debug_aranges", dwarf_asm::aranges_section(MAIN, c.unit_high)});
    dwarf_asm::install(sections);
    EXPECT_EQ(looked_up_tail(c.address), c.shown) << c.what;
  }
}

// A return address is looked up at the byte before it, inside its call: where the call ends
// its function or an inlined call, the line still names them (and the calls it was inlined
// into), not what begins there. A fault's own address is taken as it is.
TEST_F(Dwarf, ABacktraceLineLooksUpAReturnAddressInsideItsCall) {
  Program p;
  p.set_address(MAIN).advance_line(2).copy();  // 3 at main's start
  p.special(0x08, 1);                          // 4
  p.advance_line(16).special(0x08, 0);         // 20 at the inlined call's start
  p.advance_line(-15).special(0x08, 0);        // 5, back in main
  p.special(0x08, 1);                          // 6
  p.advance_line(24).special(0x10, 0);         // 30 at helper's start
  p.advance_pc(0x10).end_sequence();           // at MAIN + 0x40
  LineTable t = main_table(4);
  t.program = p.b.s;
  Function twice{"twice", "", MAIN + 0x10, MAIN + 0x18};
  twice.call_file = 1;
  twice.call_line = 9;
  twice.external = false;
  Function main_function{"main", "", MAIN, MAIN + 0x30};
  main_function.inlined = {twice};
  Unit u = main_unit(4);
  u.functions = {main_function, {"helper", "", MAIN + 0x30, MAIN + 0x40}};
  dwarf_asm::install(dwarf_sections(u, t));
  const struct {
    const char* what;
    bool exact;
    uint32_t address;
    std::vector<std::string> shown;
  } CASES[] = {
      {"the first address after an inlined call that ends in a call",
       false,
       MAIN + 0x18,
       {"  twice,  line 20 of divisione.cpp", "  main,  line 9 of divisione.cpp"}},
      {"the next function's first address after a call that does not return",
       false,
       MAIN + 0x30,
       {"  main,  line 6 of divisione.cpp"}},
      {"a row's first address inside main",
       false,
       MAIN + 0x08,
       {"  main,  line 3 of divisione.cpp"}},
      {"a function's first address: the byte before is no code", false, MAIN, {""}},
      {"a fault after the inlined call", true, MAIN + 0x18, {"  main,  line 5 of divisione.cpp"}},
      {"a fault at a function's first address",
       true,
       MAIN + 0x30,
       {"  helper,  line 30 of divisione.cpp"}},
  };
  for (const auto& c : CASES) {
    BACKTRACEEXACT = c.exact;
    std::vector<std::string> expected;
    for (const std::string& shown : c.shown) expected.push_back(plain(c.address) + shown);
    EXPECT_EQ(lines_of(c.address), expected) << c.what;
    EXPECT_EQ(BACKTRACEEXACT, c.exact) << c.what;
    EXPECT_EQ(BACKTRACESTRFUNC, STABBACKTRACESTR) << "the hook stays installed";
  }
  BACKTRACEEXACT = false;
}

// A faulting instruction's own address (BACKTRACEEXACT) is taken as it is: where a row begins,
// that row's line.
TEST_F(Dwarf, AFaultsOwnAddressHasTheLineOfTheRowItBegins) {
  install_rows_of_two_functions();
  const struct {
    const char* what;
    uint32_t address;
    const char* func;
    int32_t line;
  } CASES[] = {
      {"a function's first address", MAIN, "main", 3},
      {"a row's first address inside main", MAIN + 0x08, "main", 4},
      {"the first address after the inlined call", MAIN + 0x18, "main", 5},
      {"a row's first address inside helper", MAIN + 0x38, "helper", 31},
      {"a row's first address in the second sequence", MAIN + 0x48, "helper", 41},
  };
  BACKTRACEEXACT = true;
  for (const auto& c : CASES) {
    Found got = look_up(c.address);
    EXPECT_EQ(got.func, c.func) << c.what;
    EXPECT_EQ(got.line, c.line) << c.what;
  }
  BACKTRACEEXACT = false;
}

// The smallest function or inlined call that holds the address, by its linkage name where it
// has one.
TEST_F(Dwarf, NamesTheInnermostFunctionByItsLinkageName) {
  Unit u = main_unit(5);
  Function helper{"helper", "_ZL6helperi", MAIN + 0x20, MAIN + 0x30};
  helper.high_as_address = true;
  Function inlined{"twice", "", MAIN + 0x08, MAIN + 0x18};
  Function main_function{"main", "", MAIN, MAIN + 0x20};
  main_function.inlined = {inlined};
  u.functions = {main_function, helper, {"after", "_Z5afterv", MAIN + 0x30, MAIN + 0x50}};
  dwarf_asm::install(dwarf_sections(u, main_table(5)));
  const struct {
    uint32_t address;
    const char* func;
  } CASES[] = {
      {MAIN, "main"},
      {MAIN + 0x08, "twice"},
      {MAIN + 0x17, "twice"},
      {MAIN + 0x18, "main"},
      {MAIN + 0x20, "_ZL6helperi"},
      {MAIN + 0x2F, "_ZL6helperi"},
      {MAIN + 0x30, "_Z5afterv"},
  };
  for (const auto& c : CASES) EXPECT_EQ(look_up(c.address).func, c.func) << std::hex << c.address;
}

// A PE image has no ".symtab": a function whose entry gives no linkage name (a static C++
// function, a static C one) is named by the COFF symbol nearest below its address, less the
// underscore before C names, as on ELF. Records of no function of a section are passed over,
// and their auxiliary records skipped.
TEST_F(Dwarf, NamesAFunctionWithoutLinkageNameOfAPeImageByItsCoffSymbol) {
  Unit u = main_unit(4);
  Function share{"share_of", "", MAIN + 0x20, MAIN + 0x30};
  share.external = false;
  Function step{"step", "", MAIN + 0x30, MAIN + 0x40};
  step.external = false;
  u.functions = {{"main", "", MAIN, MAIN + 0x20}, share, step};
  std::vector<pe_builder::Section> sections;
  for (const Section& s : dwarf_sections(u, main_table(4))) sections.push_back({s.name, s.bytes});
  const uint32_t BASE = 0x00400000u, TEXT = BASE + 0x1000u;  // section 1, as the builder lays it
  struct Symbol {
    std::string name;
    uint32_t address;
    int16_t section;
    uint16_t type;
    uint8_t storage, aux;
  };
  const Symbol SYMBOLS[] = {
      {".text", TEXT, 1, 0, 3, 1},                      // a section's symbol, one aux record
      {"__ZL8share_ofii", MAIN + 0x20, 1, 0x20, 3, 0},  // a long name, in the string table
      {"_step", MAIN + 0x30, 1, 0x20, 3, 0},            // a short one, in the record
      {"_beyond", MAIN + 0x2C, 9, 0x20, 2, 0},          // of a section the image lacks
      {"_data", MAIN + 0x38, 1, 0, 2, 0},               // no function
      {"_elsewhere", MAIN + 0x3C, 0, 0x20, 2, 0},       // undefined
  };
  uint32_t records = 0;
  for (const Symbol& sym : SYMBOLS) records += 1 + sym.aux;
  pe_builder::Options options;
  options.image_base = BASE;
  options.symbol_count = records;
  std::string image = pe_builder::pe_image(sections, options);
  uint32_t at = pe_builder::get32(image, pe_builder::POINTER_TO_SYMBOL_TABLE_POS);
  uint32_t strings = pe_builder::string_table_pos(image);
  for (const Symbol& sym : SYMBOLS) {
    std::string record(18, '\0');
    if (sym.name.size() <= 8) {
      record.replace(0, sym.name.size(), sym.name);
    } else {
      pe_builder::put32(record, 4, static_cast<uint32_t>(image.size() - strings));
      image += sym.name + '\0';
    }
    pe_builder::put32(record, 8, sym.section == 1 ? sym.address - TEXT : sym.address);
    pe_builder::put16(record, 12, static_cast<uint16_t>(sym.section));
    pe_builder::put16(record, 14, sym.type);
    record[16] = static_cast<char>(sym.storage);
    record[17] = static_cast<char>(sym.aux);
    image.replace(at, record.size(), record);
    at += 18 * (1 + sym.aux);
  }
  pe_builder::put32(image, strings, static_cast<uint32_t>(image.size() - strings));
  stabs_asm::install("C:\\app\\divisione.exe", image, BASE);

  const struct {
    uint32_t address;
    const char* func;
  } CASES[] = {
      {MAIN + 0x05, "main"},  // external: named by its entry, no symbol sought
      {MAIN + 0x20, "_ZL8share_ofii"},
      {MAIN + 0x2F, "_ZL8share_ofii"},
      {MAIN + 0x3F, "step"},
  };
  for (const auto& c : CASES) EXPECT_EQ(look_up(c.address).func, c.func) << std::hex << c.address;
  EXPECT_EQ(line_of(MAIN + 0x25),
            plain(MAIN + 0x25) + "  share_of(int, int),  line 6 of divisione.cpp");
}

// Sections the lookup cannot read give plain lines, never a wrong one; each case damages
// the program's DWARF in one way.
TEST_F(Dwarf, DamagedOrUnreadableSectionsGivePlainLines) {
  const struct {
    const char* name;
    std::function<void(std::vector<Section>&)> damage;
    bool staberr;  // no line information is found at all
  } CASES[] = {
      {"64-bit format",
       [](std::vector<Section>& s) {
         s[2].bytes =
             std::string("\xff\xff\xff\xff", 4) + std::string(8, '\0') + s[2].bytes.substr(4);
       },
       false},
      {"unit length beyond the section", [](std::vector<Section>& s) { s[2].bytes[1] = '\x7f'; },
       false},
      {"header length beyond the unit", [](std::vector<Section>& s) { s[2].bytes[7] = '\x7f'; },
       false},
      {"line range 0", [](std::vector<Section>& s) { s[2].bytes[14] = 0; }, false},
      {"version 6", [](std::vector<Section>& s) { s[2].bytes[4] = 6; }, false},
      {"a LEB128 that runs to the end",
       [](std::vector<Section>& s) {
         size_t program = s[2].bytes.size() - main_rows().size();
         for (size_t i = program + 8; i < s[2].bytes.size(); ++i) s[2].bytes[i] = '\x80';
       },
       false},
      {"compressed", [](std::vector<Section>& s) { s[2].flags = 0x800; }, true},
      {".zdebug_line", [](std::vector<Section>& s) { s[2].name = ".zdebug_line"; }, true},
      {"the section lies past the file's end",
       [](std::vector<Section>& s) { s[2].claimed_offset = 0x100000; }, false},
  };
  for (const auto& c : CASES) {
    SetUp();
    std::vector<Section> sections = dwarf_sections(main_unit(4), main_table(4));
    c.damage(sections);
    dwarf_asm::install(sections);
    Found got = look_up(MAIN + 0x12);
    EXPECT_EQ(got.line, 0) << c.name;
    EXPECT_EQ(got.source, "") << c.name;
    EXPECT_EQ(STABERR, c.staberr) << c.name;
    EXPECT_EQ(INOUTRES, 0) << c.name;
  }
}

// A damaged unit leaves the line programs, which are then searched one after the other.
TEST_F(Dwarf, FindsTheLineWithoutAReadableUnit) {
  std::vector<Section> sections = dwarf_sections(main_unit(5), main_table(5));
  sections[0].bytes[4] = 9;  // a unit version the lookup does not know
  dwarf_asm::install(sections);
  Found got = look_up(MAIN + 0x12);
  EXPECT_EQ(got.line, 4);
  EXPECT_EQ(got.source, "divisione.cpp") << "directory 0 of the table stands for the unit's";
  EXPECT_EQ(got.func, "");
}

TEST_F(Dwarf, AFileWithoutStabsOrLinesSetsStaberrAndStabsWinOverDwarf) {
  dwarf_asm::install({{".debug_info", "x"}});
  EXPECT_EQ(line_of(MAIN), plain(MAIN));
  EXPECT_TRUE(STABERR);
  EXPECT_EQ(BACKTRACESTRFUNC, SYSBACKTRACESTR);

  SetUp();
  stabs_asm::Stabs stabs;
  stabs.add(N_SO, 0, MAIN, "stabs.c").add(N_FUN, 0, MAIN, "from_stabs:F1").add(N_SLINE, 40, 0);
  std::vector<Section> sections = stabs_asm::stab_sections(stabs);
  for (const Section& s : dwarf_sections(main_unit(4), main_table(4))) sections.push_back(s);
  dwarf_asm::install(sections);
  EXPECT_EQ(line_of(MAIN + 4), plain(MAIN + 4) + "  from_stabs,  line 40 of stabs.c");
  EXPECT_FALSE(USEDWARF);
}

// The file is read in blocks: a few reads for a line, whatever the size of the sections.
TEST_F(Dwarf, ReadsEachSectionInSizeableBlocks) {
  dwarf_asm::install(dwarf_sections(main_unit(5), main_table(5)));
  look_up(MAIN + 0x12);
  EXPECT_LE(fake::count_calls("ReadFile"), 12);
  EXPECT_EQ(fake::count_calls("CreateFileA"), fake::count_calls("CloseHandle"));
}

// --- Forms the unit above does not write: entries made attribute by attribute ---

using dwarf_asm::Attribute;
using dwarf_asm::Bytes;
using dwarf_asm::Entry;

using namespace dwarf_asm;  // the tags, attributes and forms

std::string u32(uint32_t v) { return Bytes().u32(v).s; }
std::string u8(uint32_t v) { return Bytes().u8(v).s; }
std::string text(const std::string& t) { return Bytes().str(t).s; }

Attribute low_at(uint32_t address) { return {AT_low_pc, FORM_addr, u32(address)}; }
Attribute length_of(uint32_t size) { return {AT_high_pc, FORM_data4, u32(size)}; }
Attribute named(const std::string& name) { return {AT_name, FORM_string, text(name)}; }
const Attribute EXTERNAL = {AT_external, FORM_flag_present, ""};
const Attribute LINES = {AT_stmt_list, FORM_sec_offset, u32(0)};

Entry function(const std::string& name, uint32_t low, uint32_t size) {
  return {TAG_subprogram, {named(name), EXTERNAL, low_at(low), length_of(size)}, {}};
}

// The table header of ".debug_addr" and ".debug_str_offsets" (length, version 5, address
// size and segment size, or padding), then 32-bit entries; the entries begin at offset 8.
std::string table_section(const std::vector<uint32_t>& entries) {
  Bytes b;
  b.u32(static_cast<uint32_t>(4 + 4 * entries.size())).u16(5).u8(4).u8(0);
  for (uint32_t e : entries) b.u32(e);
  return b.s;
}
const uint32_t TABLE_BASE = 8;

// The sections of DWARF 5 units made by hand, with main's line program; more go after them.
std::vector<Section> hand_made(const std::vector<Entry>& units, const std::vector<Section>& more,
                               const LineTable& lines = main_table(5)) {
  std::string info, abbrev, line_str, str;
  for (const Entry& u : units) info += dwarf_asm::unit_section(5, u, &abbrev);
  std::string line = dwarf_asm::line_section(lines, &line_str, &str);
  std::vector<Section> out = {
      {".debug_info", info}, {".debug_abbrev", abbrev}, {".debug_line", line}};
  if (!str.empty()) out.push_back({".debug_str", str});
  if (!line_str.empty()) out.push_back({".debug_line_str", line_str});
  for (const Section& s : more) out.push_back(s);
  return out;
}

const std::string MAIN_LINE_4 = "  main,  line 4 of divisione.cpp";

// A DWARF 5 unit found by its range list alone, in each kind of entry that ends a range:
// the list first gives a range elsewhere, then main's.
TEST_F(Dwarf, FindsADwarf5UnitByEachKindOfRangeListEntry) {
  const uint32_t ELSEWHERE = MAIN + 0x01000000;  // above: a range read wrong there holds no main
  const struct {
    const char* name;
    std::string list;       // after which DW_RLE_end_of_list follows
    bool by_index = false;  // DW_AT_ranges a DW_FORM_rnglistx, not a section offset
    bool holds_main = true;
  } CASES[] = {
      {"start_end",
       Bytes().u8(6).u32(ELSEWHERE).u32(ELSEWHERE + 0x10).u8(6).u32(MAIN).u32(MAIN + 0x50).s},
      {"start_length", Bytes().u8(7).u32(ELSEWHERE).uleb(0x10).u8(7).u32(MAIN).uleb(0x50).s},
      {"base_address, offset_pair", Bytes()
                                        .u8(5)
                                        .u32(ELSEWHERE)
                                        .u8(4)
                                        .uleb(0)
                                        .uleb(0x10)
                                        .u8(5)
                                        .u32(MAIN - 0x100)
                                        .u8(4)
                                        .uleb(0x100)
                                        .uleb(0x150)
                                        .s},
      {"base_addressx, offset_pair",
       Bytes().u8(1).uleb(1).u8(4).uleb(0).uleb(0x10).u8(1).uleb(0).u8(4).uleb(0).uleb(0x50).s},
      {"startx_endx", Bytes().u8(2).uleb(1).uleb(2).u8(2).uleb(0).uleb(3).s},
      {"startx_length", Bytes().u8(3).uleb(1).uleb(0x10).u8(3).uleb(0).uleb(0x50).s},
      {"start_end through an index", Bytes().u8(6).u32(MAIN).u32(MAIN + 0x50).s, true},
      {"ranges elsewhere only", Bytes().u8(6).u32(ELSEWHERE).u32(ELSEWHERE + 0x10).s, false, false},
  };
  for (const auto& c : CASES) {
    SetUp();
    // the range lists: header (offset count 1 when indexed), offsets, the list
    Bytes lists;
    std::string list = c.list + u8(0);
    uint32_t offsets = c.by_index ? 1 : 0;
    lists.u32(static_cast<uint32_t>(8 + 4 * offsets + list.size())).u16(5).u8(4).u8(0).u32(offsets);
    if (c.by_index) lists.u32(4);  // from the table's base, just after the header
    lists.raw(list);
    Attribute ranges = c.by_index ? Attribute{AT_ranges, FORM_rnglistx, Bytes().uleb(0).s}
                                  : Attribute{AT_ranges, FORM_sec_offset, u32(12)};
    Entry unit = {TAG_compile_unit,
                  {{AT_addr_base, FORM_sec_offset, u32(TABLE_BASE)},
                   {AT_rnglists_base, FORM_sec_offset, u32(12)},
                   LINES,
                   ranges},
                  {function("main", MAIN, 0x50)}};
    std::vector<uint32_t> addresses = {MAIN, ELSEWHERE, ELSEWHERE + 0x10, MAIN + 0x50};
    dwarf_asm::install(hand_made(
        {unit}, {{".debug_rnglists", lists.s}, {".debug_addr", table_section(addresses)}}));
    EXPECT_EQ(look_up(MAIN + 0x11).func, c.holds_main ? "main" : "") << c.name;
    if (c.holds_main) EXPECT_EQ(line_of(MAIN + 0x11), plain(MAIN + 0x11) + MAIN_LINE_4) << c.name;
  }
}

// A unit without DW_AT_addr_base or DW_AT_str_offsets_base has no table of its own: its
// indexed forms name nothing, never the entries of the unit after it.
TEST_F(Dwarf, IndexedFormsOfAUnitWithoutItsBaseNameNothing) {
  const uint32_t OTHER = MAIN + 0x100;
  // the unit with the bases: main, at the first entries of both tables
  Entry with_bases = {
      TAG_compile_unit,
      {{AT_addr_base, FORM_sec_offset, u32(TABLE_BASE)},
       {AT_str_offsets_base, FORM_sec_offset, u32(TABLE_BASE)},
       LINES,
       {AT_low_pc, FORM_addrx1, u8(0)},
       length_of(0x50)},
      {{TAG_subprogram,
        {{AT_name, FORM_strx1, u8(0)}, EXTERNAL, {AT_low_pc, FORM_addrx1, u8(0)}, length_of(0x50)},
        {}}}};
  // index 2 with no base: offset 8 of each section, the other unit's first entry
  Entry addresses_unbased = {
      TAG_compile_unit,
      {LINES, {AT_low_pc, FORM_addrx1, u8(2)}, length_of(0x50)},
      {{TAG_subprogram,
        {named("wrong"), EXTERNAL, {AT_low_pc, FORM_addrx1, u8(2)}, length_of(0x50)},
        {}}}};
  Entry names_unbased = {TAG_compile_unit,
                         {LINES, low_at(OTHER), length_of(0x50)},
                         {{TAG_subprogram,
                           {{AT_name, FORM_strx1, u8(2)}, EXTERNAL, low_at(OTHER), length_of(0x50)},
                           {}}}};
  std::vector<Section> tables = {{".debug_addr", table_section({MAIN})},
                                 {".debug_str_offsets", table_section({0})},
                                 {".debug_str", text("main")}};
  // main's rows, then a sequence of OTHER's at line 20
  LineTable lines = main_table(5);
  Program other;
  other.set_address(OTHER).advance_line(19).copy().advance_pc(0x50).end_sequence();
  lines.program += other.b.s;
  const struct {
    const char* name;
    Entry first;
    uint32_t address;
    std::string func;
  } CASES[] = {
      {"an address by index", addresses_unbased, MAIN + 0x11, "main"},
      {"a name by index", names_unbased, OTHER + 0x11, ""},
  };
  for (const auto& c : CASES) {
    SetUp();
    std::vector<Section> sections = hand_made({c.first, with_bases}, {}, lines);
    for (const Section& t : tables) sections.push_back(t);
    dwarf_asm::install(sections);
    EXPECT_EQ(look_up(c.address).func, c.func) << c.name;
  }
}

// A LEB128 may be padded past ten bytes with bytes that add no bits; one whose bits go past
// 64 is damage, and its entry is not read.
TEST_F(Dwarf, TakesPaddedLeb128sAndRefusesThoseOverSixtyFourBits) {
  const struct {
    const char* name;
    std::string size;  // DW_AT_high_pc, DW_FORM_udata: main's 0x50 bytes
    bool read;
  } CASES[] = {
      {"one byte", "\x50", true},
      {"padded to ten bytes", "\xD0\x80\x80\x80\x80\x80\x80\x80\x80\x00", true},
      {"padded to twelve bytes", "\xD0\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00", true},
      {"a tenth byte with a bit past the 64th",
       std::string("\xD0\x80\x80\x80\x80\x80\x80\x80\x80\x02", 10), false},
      {"an eleventh byte with a bit",
       std::string("\xD0\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 11), false},
  };
  for (const auto& c : CASES) {
    SetUp();
    std::string size = c.size;
    if (size.empty()) size.assign(1, '\0');
    Entry unit = {TAG_compile_unit,
                  {LINES, low_at(MAIN), length_of(0x50)},
                  {{TAG_subprogram,
                    {named("main"), EXTERNAL, low_at(MAIN), {AT_high_pc, FORM_udata, size}},
                    {}}}};
    dwarf_asm::install(hand_made({unit}, {}));
    EXPECT_EQ(look_up(MAIN + 0x11).func, c.read ? "main" : "") << c.name;
  }
}

// A set of ".debug_aranges" ends at its terminator: what follows it up to the set's end is
// padding, not a range of the set's unit.
TEST_F(Dwarf, AnArangesSetEndsAtItsTerminator) {
  const uint32_t OTHER = MAIN + 0x100;
  std::string info, abbrev;
  Entry first = {
      TAG_compile_unit, {LINES, low_at(MAIN), length_of(0x50)}, {function("main", MAIN, 0x50)}};
  Entry second = {
      TAG_compile_unit, {LINES, low_at(OTHER), length_of(0x50)}, {function("other", OTHER, 0x50)}};
  std::string first_unit = dwarf_asm::unit_section(5, first, &abbrev);
  std::string second_unit = dwarf_asm::unit_section(5, second, &abbrev);
  auto set = [](uint32_t unit, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    Bytes b;
    b.u16(2).u32(unit).u8(4).u8(0).u32(0);  // version, unit, sizes, padding to 16
    for (const auto& [start, size] : pairs) b.u32(start).u32(size);
    return Bytes().u32(static_cast<uint32_t>(b.s.size())).raw(b.s).s;
  };
  std::string aranges = set(0, {{MAIN, 0x50}, {0, 0}, {OTHER, 0x50}}) +
                        set(static_cast<uint32_t>(first_unit.size()), {{OTHER, 0x50}, {0, 0}});
  LineTable lines = main_table(5);
  Program other;
  other.set_address(OTHER).advance_line(19).copy().advance_pc(0x50).end_sequence();
  lines.program += other.b.s;
  std::vector<Section> sections = hand_made({first, second}, {{".debug_aranges", aranges}}, lines);
  dwarf_asm::install(sections);
  EXPECT_EQ(look_up(OTHER + 0x11).func, "other");
  EXPECT_EQ(look_up(MAIN + 0x11).func, "main");
}

// A function that is not external is named by the ELF symbol that holds the address: the
// nearest below it; of two at one address the larger, and of two alike the first.
TEST_F(Dwarf, NamesAFunctionByTheSymbolThatHoldsItsAddress) {
  struct Symbol {
    const char* name;
    uint32_t value, size;
  };
  const struct {
    const char* name;
    std::vector<Symbol> symbols;
    const char* func;
  } CASES[] = {
      {"two alike at one address", {{"first", MAIN, 0x50}, {"second", MAIN, 0x50}}, "first"},
      {"the later larger", {{"first", MAIN, 0x10}, {"second", MAIN, 0x50}}, "second"},
      {"the later smaller", {{"first", MAIN, 0x50}, {"second", MAIN, 0x10}}, "first"},
      {"the nearer below", {{"first", MAIN, 0x50}, {"second", MAIN + 0x08, 0x08}}, "second"},
      {"one above the address", {{"first", MAIN, 0x50}, {"second", MAIN + 0x20, 0x08}}, "first"},
  };
  for (const auto& c : CASES) {
    SetUp();
    Unit u = main_unit(5);
    u.functions[0].external = false;
    std::vector<Section> sections = dwarf_sections(u, main_table(5));
    Bytes symtab, strtab;
    symtab.raw(std::string(16, '\0'));
    strtab.u8(0);
    for (const Symbol& s : c.symbols) {
      symtab.u32(static_cast<uint32_t>(strtab.s.size())).u32(s.value).u32(s.size);
      symtab.u8(0x12).u8(0).u16(1);  // a global function, in section 1
      strtab.str(s.name);
    }
    sections.push_back({".symtab", symtab.s});
    sections.push_back({".strtab", strtab.s});
    dwarf_asm::install(sections);
    EXPECT_EQ(look_up(MAIN + 0x11).func, c.func) << c.name;
  }
}

}  // namespace
