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
      {MAIN + 0x50, ""},                                   // the end of the sequence: nothing
      {MAIN - 1, ""},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(line_of(c.address), plain(c.address) + c.shown) << std::hex << c.address;
    EXPECT_EQ(BACKTRACESTRFUNC, STABBACKTRACESTR) << "the hook stays installed";
  }
  EXPECT_FALSE(STABERR);
}

INSTANTIATE_TEST_SUITE_P(Versions, DwarfVersions, ::testing::Values(2, 3, 4, 5));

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

}  // namespace
