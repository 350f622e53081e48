// The stabs lookup and its backtrace line, on stabs built by the assembler of the test support
// and held by the fake platform as the program's own file.
#include "diagnostics/lineinfo.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/system.h"
#include "diagnostics/dwarf/dwarf.h"
#include "tests/support/dwarf_assembler.h"
#include "tests/support/fake_platform.h"
#include "tests/support/reader_helpers.h"
#include "tests/support/runtime_state.h"
#include "tests/support/stabs_assembler.h"
#include "textio/textrec.h"

using reader_helpers::looked_up_tail;
using reader_helpers::text_of;
using stabs_asm::Section;
using stabs_asm::Stabs;

namespace {

const uint8_t N_LBRAC = 0xC0, N_RBRAC = 0xE0, N_LSYM = 0x80;
const uint32_t MAIN = 0x08049000;  // first address of main, as linked
const char PROGRAM[] = "C:\\app\\divisione.exe";

// Laid out as the compiler lays out the program's own body: directory and file, types and
// variables, main with its ten lines, the closing entry where the code after main begins.
Stabs program_stabs() {
  Stabs s;
  s.add(N_SO, 0, MAIN, "/build/dir/").add(N_SO, 0, MAIN, "divisione.cpp");
  s.add(N_LSYM, 0, 0, "int:t(0,1)=r(0,1);-2147483648;2147483647;").filler(5);
  s.add(N_FUN, 0, MAIN, "main:F2").add(N_SOL, 0, MAIN, "divisione.cpp");
  const uint16_t lines[] = {4, 6, 7, 8, 9, 12, 13, 16, 17, 18};
  for (int i = 0; i < 10; ++i) s.add(N_SLINE, lines[i], 0x10u * i);
  s.add(N_LBRAC, 0, 0).add(N_RBRAC, 0, 0xA0);
  s.add(N_SO, 0, MAIN + 0xB0);
  return s;
}

std::string plain(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "  $%08X", address);
  return text;
}

void install_stabs(const Stabs& s) {
  stabs_asm::install(PROGRAM, stabs_asm::elf_image(stabs_asm::stab_sections(s)));
}

// As install_stabs, with a section of gap bytes between ".stab" and ".stabstr".
void install_stabs_apart(const Stabs& s, size_t gap = 4) {
  stabs_asm::install(PROGRAM, stabs_asm::elf_image({{".stab", s.stab(), {}, {}},
                                                    {".comment", std::string(gap, 'c'), {}, {}},
                                                    {".stabstr", s.stabstr(), {}, {}}}));
}

// The ReadFile counts of the calls since index from.
std::vector<DWORD> read_sizes(size_t from = 0) {
  std::vector<DWORD> sizes;
  const std::vector<fake::Call>& calls = fake::calls();
  for (size_t i = from; i < calls.size(); ++i)
    if (calls[i].service == "ReadFile") sizes.push_back(calls[i].count);
  return sizes;
}

class LineInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_state::reset();
    // a lookup that ended in a run-time error leaves the file record as it was
    __builtin_memset(&E, 0, sizeof E);
    STABERR = false;
    BACKTRACESTRFUNC = STABBACKTRACESTR;
  }

  // Fails each seek and read of a report's lookup in turn, on the program that install
  // puts in place.
  void expect_failed_operations_to_end_in_plain_reports(void (*install)());

  static std::string line_of(uint32_t address) {
    SHORTSTRING line;
    STABBACKTRACESTR(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &line);
    return text_of(line);
  }
};

// Each address of the program's body, and what follows "  $" and its eight digits.
struct ProgramCase {
  const char* name;
  uint32_t address;
  const char* tail;
};

const ProgramCase PROGRAM_CASES[] = {
    {"inside line 12", MAIN + 0x55, "  main,  line 12 of divisione.cpp"},
    {"start of line 13 belongs to line 12", MAIN + 0x60, "  main,  line 12 of divisione.cpp"},
    {"start of line 8 belongs to line 7", MAIN + 0x30, "  main,  line 7 of divisione.cpp"},
    {"first address of main has no line", MAIN, "  main,  of divisione.cpp"},
    {"last byte of main", MAIN + 0xAF, "  main,  line 18 of divisione.cpp"},
    // a return address there follows a call that does not return, main's last code
    {"at the closing entry, the code before it", MAIN + 0xB0, "  main,  line 18 of divisione.cpp"},
    {"after the closing entry", MAIN + 0xB1, ""},
    {"after main", MAIN + 0x400, ""},
    {"before main", MAIN - 0x100, ""},
};

TEST_F(LineInfo, NamesFunctionLineAndFileOfEachAddressOfTheProgram) {
  for (const ProgramCase& c : PROGRAM_CASES) {
    SCOPED_TRACE(c.name);
    SetUp();
    install_stabs(program_stabs());
    EXPECT_EQ(looked_up_tail(c.address), c.tail);
    // found or not, the stabs could be read: the file is closed again
    EXPECT_FALSE(E.is_open);
    EXPECT_EQ(fake::count_calls("CreateFileA"), fake::count_calls("CloseHandle"));
  }
}

TEST_F(LineInfo, MeasuresAddressesFromTheImageBaseOfARelocatedModule) {
  const uint32_t base = 0x10000000;  // the image is linked for stabs_asm::ELF_BASE
  stabs_asm::install(PROGRAM, stabs_asm::elf_image(stabs_asm::stab_sections(program_stabs())),
                     base);
  uint32_t address = MAIN + 0x55 - stabs_asm::ELF_BASE + base;
  EXPECT_EQ(line_of(address), plain(address) + "  main,  line 12 of divisione.cpp");
}

// One rule of the lookup each: the entries, an address, and what follows the address.
struct RuleCase {
  const char* name;
  std::function<Stabs()> stabs;
  uint32_t address;
  const char* tail;
};

const uint32_t F = 0x08049100;  // a function's first address

Stabs one_function(const char* dir, const char* file, const char* fun) {
  Stabs s;
  if (dir != nullptr) s.add(N_SO, 0, F, dir);
  s.add(N_SO, 0, F, file).add(N_FUN, 0, F, fun);
  s.add(N_SLINE, 3, 0).add(N_SLINE, 4, 4).add(N_SLINE, 5, 8);
  return s.add(N_SO, 0, F + 0x20);
}

// A function from an included file, then one of the main file, as the C compiler orders them.
Stabs with_included_file() {
  Stabs s;
  s.add(N_SO, 0, F, "/src/").add(N_SO, 0, F, "a.c");
  s.add(N_FUN, 0, F, "twice:f(0,1)").add(N_SOL, 0, F, "inc.h");
  s.add(N_SLINE, 2, 0).add(N_SLINE, 3, 6);
  s.add(N_FUN, 0, F + 0x13, "helper:F(0,1)").add(N_SOL, 0, F + 0x13, "/src/a.c");
  s.add(N_SLINE, 5, 0).add(N_SLINE, 6, 6);
  return s.add(N_SO, 0, F + 0x40);
}

// Two functions whose line entries hold the same offsets.
Stabs two_functions() {
  Stabs s;
  s.add(N_SO, 0, F, "p.c").add(N_FUN, 0, F, "f:F1").add(N_SLINE, 3, 0).add(N_SLINE, 4, 4);
  s.add(N_FUN, 0, F + 0x10, "g:F1").add(N_SLINE, 8, 0).add(N_SLINE, 9, 4);
  return s.add(N_SO, 0, F + 0x20);
}

// A function with a line in the code and two in data, whose entries hold addresses.
Stabs with_data_lines() {
  Stabs s;
  s.add(N_SO, 0, F, "p.c").add(N_FUN, 0, F, "f:F1").add(N_SLINE, 3, 0);
  s.add(N_DSLINE, 7, F + 8).add(N_BSLINE, 9, F + 0x10);
  return s.add(N_SO, 0, F + 0x20);
}

const RuleCase RULE_CASES[] = {
    {"directory entry and file entry of one address are joined",
     [] { return one_function("/src/dir/", "prog.c", "f:F1"); }, F + 5,
     "  f,  line 4 of /src/dir/prog.c"},
    {"two source entries of different addresses are no directory and file",
     [] {
       Stabs s;
       s.add(N_SO, 0, F - 4, "/src/dir/").add(N_SO, 0, F, "prog.c").add(N_FUN, 0, F, "f:F1");
       return s.add(N_SLINE, 3, 0).add(N_SO, 0, F + 0x20);
     },
     F + 1, "  f,  line 3 of prog.c"},
    {"included file at the address of the source file clears the directory", with_included_file,
     F + 7, "  twice,  line 3 of inc.h"},
    {"included file of a later function", with_included_file, F + 0x1A,
     "  helper,  line 6 of /src/a.c"},
    {"a return address where an included file's code begins has the line and file before",
     [] {
       Stabs s;
       s.add(N_SO, 0, F, "a.cpp").add(N_FUN, 0, F, "f:F1").add(N_SLINE, 3, 0);
       s.add(N_SOL, 0, F + 6, "inc.h").add(N_SLINE, 9, 6);
       return s.add(N_SOL, 0, F + 0xA, "a.cpp").add(N_SLINE, 4, 0xA).add(N_SO, 0, F + 0x20);
     },
     F + 6, "  f,  line 3 of a.cpp"},
    {"function name ends at the first colon",
     [] { return one_function(nullptr, "p.c", "f:F1:(0,2)"); }, F + 5, "  f,  line 4 of p.c"},
    {"function name without a colon is used whole",
     [] { return one_function(nullptr, "p.c", "plain"); }, F + 5, "  plain,  line 4 of p.c"},
    // a damaged file must not break the report's lines or write control bytes to a terminal
    {"control bytes of the names are question marks",
     [] { return one_function(nullptr, "p\r\n.c", "f\r\n\x1b[2J:F1"); }, F + 5,
     "  f???[2J,  line 4 of p??.c"},
    {"line 0 gives no line part",
     [] {
       Stabs s;
       s.add(N_SO, 0, F, "p.c").add(N_FUN, 0, F, "f:F1").add(N_SLINE, 3, 0).add(N_SLINE, 0, 4);
       return s.add(N_SO, 0, F + 0x20);
     },
     F + 5, "  f,  of p.c"},
    {"line entries are offsets from their function", two_functions, F + 0x11,
     "  g,  line 8 of p.c"},
    {"the first address of a function has no line, also after another function's lines",
     two_functions, F + 0x10, "  g,  of p.c"},
    {"data line entries hold addresses", with_data_lines, F + 0xC, "  f,  line 7 of p.c"},
    {"uninitialised-data line entries hold addresses", with_data_lines, F + 0x11,
     "  f,  line 9 of p.c"},
    {"a source file ends the function before it",
     [] {
       Stabs s;
       s.add(N_SO, 0, F, "a.c").add(N_FUN, 0, F, "f:F1").add(N_SLINE, 3, 0);
       return s.add(N_SO, 0, F + 0x10).add(N_SO, 0, F + 0x10, "b.c").add(N_SO, 0, F + 0x20);
     },
     F + 0x14, " of b.c"},
    {"a function outside any source file",
     [] { return Stabs().add(N_FUN, 0, F, "f:F1").add(N_SLINE, 3, 0).add(N_SLINE, 4, 4); }, F + 5,
     "  f"},
    {"a data line outside any function",
     [] { return Stabs().add(N_SO, 0, F, "data.c").add(N_DSLINE, 7, F + 8); }, F + 9,
     " line 7 of data.c"},
    {"an empty section", [] { return Stabs(); }, F, ""},
    {"lines scanned after a function's, of code below it, are not its lines",
     [] {
       Stabs s;
       s.add(N_SO, 0, F + 0x40, "p.c").add(N_FUN, 0, F + 0x40, "g:F1").add(N_SLINE, 8, 0);
       s.add(N_SO, 0, F + 0x50).add(N_SO, 0, F, "p.c").add(N_FUN, 0, F, "f:F1");
       return s.add(N_SLINE, 3, 0).add(N_SLINE, 4, 4).add(N_SO, 0, F + 0x20);
     },
     F + 0x40, "  g,  of p.c"},
    {"a second function entry at the same address keeps the first and its lines",
     [] {
       Stabs s;
       s.add(N_SO, 0, F, "p.c").add(N_FUN, 0, F, "first:F1").add(N_SLINE, 3, 0);
       return s.add(N_FUN, 0, F, "second:F1").add(N_SO, 0, F + 0x20);
     },
     F + 5, "  first,  line 3 of p.c"},
};

// A faulting instruction's own address is no return address: where a line begins, it names
// that line, and at a function's first address the function's first line.
TEST_F(LineInfo, TakesTheAddressOfAFaultAsItIs) {
  const struct {
    const char* name;
    std::function<Stabs()> stabs;
    uint32_t address;
    const char* tail;
  } CASES[] = {
      {"start of line 13", program_stabs, MAIN + 0x60, "  main,  line 13 of divisione.cpp"},
      {"start of line 8", program_stabs, MAIN + 0x30, "  main,  line 8 of divisione.cpp"},
      {"first address of main", program_stabs, MAIN, "  main,  line 4 of divisione.cpp"},
      {"inside line 12", program_stabs, MAIN + 0x55, "  main,  line 12 of divisione.cpp"},
      {"first address of a second function", two_functions, F + 0x10, "  g,  line 8 of p.c"},
      {"first address of a line after a function's first", two_functions, F + 0x14,
       "  g,  line 9 of p.c"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    SetUp();
    install_stabs(c.stabs());
    BACKTRACEEXACT = true;
    EXPECT_EQ(line_of(c.address), plain(c.address) + c.tail);
    BACKTRACEEXACT = false;
  }
}

// A return address is looked up at the byte before it, inside its call: the call that ends a
// function names that function, not the next one that begins there. A fault's own address is
// taken as it is.
TEST_F(LineInfo, ABacktraceLineLooksUpAReturnAddressInsideItsCall) {
  const struct {
    const char* name;
    bool exact;
    uint32_t address;
    const char* tail;
  } CASES[] = {
      {"the next function's first address", false, F + 0x10, "  f,  line 4 of p.c"},
      {"a line's first address", false, F + 0x14, "  g,  line 8 of p.c"},
      {"the closing entry's address", false, F + 0x20, "  g,  line 9 of p.c"},
      {"the first function's first address: the byte before is no code", false, F, ""},
      {"a fault at the next function's first address", true, F + 0x10, "  g,  line 8 of p.c"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    SetUp();
    install_stabs(two_functions());
    BACKTRACEEXACT = c.exact;
    // the DWARF lookup's count, left from another file: the stabs lookup never touches it
    DWARFCALLERCOUNT = 3;
    EXPECT_EQ(line_of(c.address), plain(c.address) + c.tail);
    EXPECT_EQ(DWARFCALLERCOUNT, 3);
    EXPECT_EQ(BACKTRACEEXACT, c.exact);
    EXPECT_EQ(BACKTRACESTRFUNC, STABBACKTRACESTR);
    // nor are there callers to give
    SHORTSTRING more;
    EXPECT_FALSE(STABBACKTRACENEXT(&more));
    BACKTRACEEXACT = false;
  }
}

TEST_F(LineInfo, AppliesEachRuleOfTheScan) {
  for (const RuleCase& c : RULE_CASES) {
    SCOPED_TRACE(c.name);
    SetUp();
    install_stabs(c.stabs());
    EXPECT_EQ(looked_up_tail(c.address), c.tail);
  }
}

TEST_F(LineInfo, KeepsTheLengthOfTheDirectory) {
  install_stabs(one_function("/src/dir/", "prog.c", "f:F1"));
  SHORTSTRING func, source;
  int32_t line;
  ASSERT_TRUE(GETLINEINFO(F + 5, &func, &source, &line));
  EXPECT_EQ(DIRLENGTH, 9);
  EXPECT_EQ(text_of(source), "/src/dir/prog.c");
}

// The directory and the file's name share the 254 bytes a string from the file may fill.
TEST_F(LineInfo, TheFileNameFillsWhatTheDirectoryLeaves) {
  struct Case {
    size_t directory;  // characters, its closing slash included
    const char* file;  // what is left of prog.c
  };
  const Case cases[] = {{252, "pr"}, {253, "p"}, {254, ""}};
  for (const Case& c : cases) {
    SetUp();
    const std::string dir = std::string(c.directory - 1, 'd') + "/";
    install_stabs(one_function(dir.c_str(), "prog.c", "f:F1"));
    SHORTSTRING func, source;
    int32_t line;
    ASSERT_TRUE(GETLINEINFO(F + 5, &func, &source, &line));
    EXPECT_EQ(DIRLENGTH, static_cast<int32_t>(c.directory));
    EXPECT_EQ(text_of(source), dir + c.file) << c.directory;
  }
}

TEST_F(LineInfo, CutsLongNamesAndTheLine) {
  const std::string dir(200, 'd'), file(100, 'f'), fun(300, 'n');
  install_stabs(one_function((dir + "/").c_str(), file.c_str(), (fun + ":F1").c_str()));
  SHORTSTRING func, source;
  int32_t line;
  ASSERT_TRUE(GETLINEINFO(F + 5, &func, &source, &line));
  // a string from the file fills at most 254 bytes; the file's name fills what the directory leaves
  EXPECT_EQ(text_of(func), fun.substr(0, 254));
  EXPECT_EQ(text_of(source), (dir + "/" + file).substr(0, 254));

  SetUp();
  const std::string name(120, 'n'), long_file(150, 'f');
  install_stabs(one_function(nullptr, long_file.c_str(), name.c_str()));
  std::string whole = plain(F + 5) + "  " + name + ",  line 4 of " + long_file;
  ASSERT_GT(whole.size(), 255u);
  EXPECT_EQ(line_of(F + 5), whole.substr(0, 255));
}

// The function's name as C++ programmers read it, in the room the line leaves; a name that
// filled what a string from the file may fill (and may have lost its end) ends in the cut mark.
TEST_F(LineInfo, NamesCxxFunctionsAsTheyAreWrittenAndMarksACutName) {
  struct NameCase {
    std::string stab;  // the N_FUN string
    std::string tail;  // what follows the address
  };
  const std::string file = "prog.cpp", long_file(150, 'f');
  const std::string filled(254, 'n');
  const NameCase cases[] = {
      {"_ZN4shop6Ledger5splitEi:F1", "  shop::Ledger::split(int),  line 4 of prog.cpp"},
      {"_ZN4shopL8share_ofEii:f1", "  shop::share_of(int, int),  line 4 of prog.cpp"},
      {"_ZN12_GLOBAL__N_11fEv:f1", "  (anonymous namespace)::f(),  line 4 of prog.cpp"},
      {"main:F1", "  main,  line 4 of prog.cpp"},
      {"_Z1fPKc.isra.0:f1", "  f(char const*) [clone .isra.0],  line 4 of prog.cpp"},
      // not well formed: as it is
      {"_ZN4shop:F1", "  _ZN4shop,  line 4 of prog.cpp"},
      // longer than the line's room once demangled: cut, with the mark, before the file
      {"_ZN4shop" + std::string("240") + std::string(240, 'x') + "Ei:F1",
       "  shop::" + std::string(255 - 13 - 6 - 3, 'x') + "..."},
      // a name that filled its buffer may have lost its end when it was read
      {filled + ":F1", "  " + filled.substr(0, 255 - 13 - 3) + "..."},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.stab.substr(0, 40));
    SetUp();
    install_stabs(one_function(nullptr, file.c_str(), c.stab.c_str()));
    std::string line = line_of(F + 5);
    EXPECT_EQ(line, plain(F + 5) + c.tail);
    EXPECT_LE(line.size(), 255u);
  }
}

// k local symbols between the source file and its function move the function and its lines
// across the end of the first block of 40 entries.
Stabs shifted(int k) {
  Stabs s;
  s.add(N_SO, 0, F, "p.c").filler(k).add(N_FUN, 0, F, "f:F1");
  s.add(N_SLINE, 3, 0).add(N_SLINE, 4, 4).add(N_SOL, 0, F + 3, "late.h");
  return s.filler(100).add(N_SO, 0, F + 0x20);
}

TEST_F(LineInfo, CarriesTheFunctionAcrossBlocks) {
  for (int k = 34; k <= 40; ++k) {
    SCOPED_TRACE(k);
    SetUp();
    Stabs s = shifted(k);
    install_stabs(s);
    EXPECT_EQ(line_of(F + 2), plain(F + 2) + "  f,  line 3 of p.c");
    // nothing starts at F + 2: the whole section is read, in blocks of at most 40 entries; the
    // last takes as much of ".stabstr", which lies right behind, as its block leaves room for
    std::vector<DWORD> blocks;
    for (int left = s.count(); left > 0; left -= 40)
      blocks.push_back(12u * (left < 40 ? left : 40));
    blocks.back() += std::min<DWORD>(480u - blocks.back(), s.stabstr().size());
    std::vector<DWORD> reads = read_sizes();
    EXPECT_NE(std::search(reads.begin(), reads.end(), blocks.begin(), blocks.end()), reads.end());
  }
}

TEST_F(LineInfo, ExaminesTheBlockOfAnExactMatchToItsEndAndReadsNoFurther) {
  // entries: 0 header, 1 source file, 2..k+1 symbols, k+2 function, k+3 and k+4 lines, k+5 late.h
  struct {
    int k;
    const char* tail;
  } cases[] = {
      {34, "  f,  of late.h"},      // late.h is entry 39, in the block of the match
      {35, "  f,  line 3 of p.c"},  // late.h is entry 40, in the next block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    SetUp();
    install_stabs(shifted(c.k));
    EXPECT_EQ(looked_up_tail(F + 4), c.tail);
    std::vector<DWORD> reads = read_sizes();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 480u), 1);
    // a backtrace line looks up the byte before, where no line begins: the line beginning at
    // the return address ends the scan all the same
    size_t before = fake::calls().size();
    EXPECT_EQ(line_of(F + 4), plain(F + 4) + c.tail);
    reads = read_sizes(before);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 480u), 1);
  }
}

TEST_F(LineInfo, ReadsTheEntriesAtOnceAndThenTheNamesItChose) {
  Stabs s = program_stabs();
  install_stabs_apart(s);
  line_of(MAIN + 0x55);
  // fewer than 40 entries: one read; then the file's name and the function's, no directory
  std::vector<DWORD> reads = read_sizes();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[reads.size() - 3], 12u * s.count());
  // after the open's two (the head, the section table with its names), none exceeds a block
  for (size_t i = 2; i < reads.size(); ++i) EXPECT_LE(reads[i], 480u);
}

// Names that follow one another in ".stabstr" come with the read of the first: the directory's
// read brings the file's name and the function's, or the file's read the function's.
TEST_F(LineInfo, NamesThatFollowTheFirstComeWithItsRead) {
  struct Case {
    const char* dir;
    const char* line;
  };
  const Case cases[] = {{"/src/dir/", "  f,  line 4 of /src/dir/prog.c"},
                        {nullptr, "  f,  line 4 of prog.c"}};
  for (const Case& c : cases) {
    SetUp();
    Stabs s = one_function(c.dir, "prog.c", "f:F1");
    install_stabs_apart(s);
    EXPECT_EQ(line_of(F + 5), plain(F + 5) + c.line);
    std::vector<DWORD> reads = read_sizes();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[reads.size() - 2], 12u * s.count()) << "the entries, then one string read";
  }
}

// Where ".stabstr" lies right behind ".stab", as GNU ld puts it, the read of the last block
// of entries also takes the strings its buffer has room for: names inside them need no read
// of their own, a name that goes on past them one read, and strings apart from the entries
// come as before.
TEST_F(LineInfo, TheLastBlockBringsTheStringsBehindIt) {
  const std::string long_name(400, 'n');
  struct Case {
    const char* what;
    Stabs stabs;
    size_t gap;  // bytes between the two sections; 0: side by side
    uint32_t address;
    std::string tail;
    size_t reads_after_entries;
  };
  const Case cases[] = {
      {"side by side", one_function("/src/dir/", "prog.c", "f:F1"), 0, F + 5,
       "  f,  line 4 of /src/dir/prog.c", 0},
      {"apart", one_function("/src/dir/", "prog.c", "f:F1"), 4, F + 5,
       "  f,  line 4 of /src/dir/prog.c", 1},
      // cut where the line ends, with the mark
      {"a name past the room", one_function(nullptr, "prog.c", (long_name + ":F1").c_str()), 0,
       F + 5, "  " + long_name.substr(0, 255 - 13 - 3) + "...", 1},
      {"a last block of 40 entries", shifted(13), 0, F + 2, "  f,  line 3 of p.c", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const Stabs& s = c.stabs;
    if (c.gap == 0)
      install_stabs(s);
    else
      install_stabs_apart(s, c.gap);
    EXPECT_EQ(line_of(c.address), (plain(c.address) + c.tail).substr(0, 255));
    std::vector<DWORD> reads = read_sizes();
    // after the open's reads, the blocks of entries, then the strings' reads
    size_t blocks = (s.count() + 39) / 40;
    uint32_t last_block = 12u * static_cast<uint32_t>(s.count() - 40 * (blocks - 1));
    uint32_t behind = c.gap == 0 ? std::min<uint32_t>(480 - last_block, s.stabstr().size()) : 0;
    auto read = std::find(reads.rbegin(), reads.rend(), last_block + behind);
    ASSERT_NE(read, reads.rend()) << "a read of the last block and " << behind << " bytes";
    EXPECT_EQ(static_cast<size_t>(read - reads.rbegin()), c.reads_after_entries);
  }
}

TEST_F(LineInfo, ItsModuleInstallsTheHookAndItsFinalisationLeavesIt) {
  size_t calls = fake::calls().size();
  BACKTRACESTRFUNC = SYSBACKTRACESTR;
  LINEINFO_INIT();
  EXPECT_EQ(BACKTRACESTRFUNC, STABBACKTRACESTR);
  LINEINFO_FINAL();
  EXPECT_EQ(BACKTRACESTRFUNC, STABBACKTRACESTR);
  EXPECT_EQ(fake::calls().size(), calls);  // no file is opened at start-up, none closed at the end
}

// Where the stabs cannot be read, the line is plain.

TEST_F(LineInfo, WithoutAStabsSectionGivesPlainLinesWithoutFileAccessFromThenOn) {
  const char* missing[] = {".stab", ".stabstr"};
  for (const char* name : missing) {
    SCOPED_TRACE(name);
    SetUp();
    std::vector<Section> sections;
    for (const Section& s : stabs_asm::stab_sections(program_stabs()))
      if (s.name != name) sections.push_back(s);
    stabs_asm::install(PROGRAM, stabs_asm::elf_image(sections));
    EXPECT_EQ(line_of(MAIN + 0x55), plain(MAIN + 0x55));
    EXPECT_TRUE(STABERR);
    EXPECT_EQ(BACKTRACESTRFUNC, SYSBACKTRACESTR);
    EXPECT_TRUE(E.is_open);  // left for the module's finalisation

    size_t calls = fake::calls().size();
    EXPECT_EQ(line_of(MAIN + 0x55), plain(MAIN + 0x55));
    EXPECT_EQ(fake::calls().size(), calls);

    LINEINFO_FINAL();
    EXPECT_FALSE(E.is_open);
    EXPECT_EQ(fake::count_calls("CloseHandle"), 1);
  }
}

TEST_F(LineInfo, AFileThatCannotBeOpenedGivesPlainLinesForTheRestOfTheRun) {
  struct {
    const char* name;
    std::function<void()> install;
    bool left_open;
  } cases[] = {
      {"no such file",
       [] { fake::set_module(reinterpret_cast<void*>(stabs_asm::ELF_BASE), PROGRAM); }, false},
      {"no file name", [] { fake::set_module(reinterpret_cast<void*>(stabs_asm::ELF_BASE), ""); },
       false},
      {"no executable", [] { stabs_asm::install(PROGRAM, std::string(4096, 'x')); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.install();
    EXPECT_EQ(line_of(MAIN + 0x55), plain(MAIN + 0x55));
    EXPECT_EQ(BACKTRACESTRFUNC, SYSBACKTRACESTR);
    EXPECT_EQ(INOUTRES, 0);
    EXPECT_FALSE(STABERR);
    EXPECT_EQ(E.is_open, c.left_open);
  }
  // later lines go through the plain hook, even where the stabs could now be read
  fake::reset();
  install_stabs(program_stabs());
  int opens = fake::count_calls("CreateFileA");
  SHORTSTRING line;
  BACKTRACESTRFUNC(reinterpret_cast<void*>(MAIN + 0x55), &line);
  EXPECT_EQ(text_of(line), plain(MAIN + 0x55));
  EXPECT_EQ(fake::count_calls("CreateFileA"), opens);
}

TEST_F(LineInfo, APendingResultWhenTheFileIsOpenedIsTakenAndGivesAPlainLine) {
  install_stabs(program_stabs());
  INOUTRES = 101;  // an earlier write of the report failed
  EXPECT_EQ(line_of(MAIN + 0x55), plain(MAIN + 0x55));
  EXPECT_EQ(INOUTRES, 0);
  EXPECT_EQ(BACKTRACESTRFUNC, SYSBACKTRACESTR);
  EXPECT_EQ(fake::count_calls("CreateFileA"), 0);
}

TEST_F(LineInfo, ReadsTheStabsOfALinkedDebugFileWhenItsCrcMatches) {
  // The program keeps a stripped copy of its stabs naming "own"; the debug file names "debug".
  auto stabs_naming = [](const char* fun) {
    return Stabs()
        .add(N_SO, 0, F, "p.c")
        .add(N_FUN, 0, F, fun)
        .add(N_SLINE, 3, 0)
        .add(N_SO, 0, F + 0x20);
  };
  const std::string debug =
      stabs_asm::elf_image(stabs_asm::stab_sections(stabs_naming("debug:F1")));
  const uint32_t good = stabs_asm::crc32(debug);
  struct {
    const char* name;
    const char* stored;  // the name in the link
    const char* held;    // where the fake holds the debug file
    std::string bytes;
    uint32_t crc;
    const char* tail;  // empty: the plain line, and the hook given up
    const char* dbgfn;
  } cases[] = {
      {"by its stored name", "divisione.dbg", "divisione.dbg", debug, good,
       "  debug,  line 3 of p.c", "divisione.dbg"},
      {"beside the program", "divisione.dbg", "C:\\app\\divisione.dbg", debug, good,
       "  debug,  line 3 of p.c", "C:\\app\\divisione.dbg"},
      {"with another CRC", "divisione.dbg", "divisione.dbg", debug, good ^ 1,
       "  own,  line 3 of p.c", ""},
      {"missing", "divisione.dbg", "elsewhere.dbg", debug, good, "  own,  line 3 of p.c", ""},
      {"accepted but no executable", "divisione.dbg", "divisione.dbg", std::string(100, 'x'),
       stabs_asm::crc32(std::string(100, 'x')), "", "divisione.dbg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake::add_file(c.held, c.bytes);
    std::vector<Section> sections = stabs_asm::stab_sections(stabs_naming("own:F1"));
    sections.push_back({".gnu_debuglink", stabs_asm::debuglink(c.stored, c.crc), {}, {}});
    stabs_asm::install(PROGRAM, stabs_asm::elf_image(sections));
    DBGFN.len = 0;
    EXPECT_EQ(line_of(F + 1), plain(F + 1) + c.tail);
    EXPECT_EQ(BACKTRACESTRFUNC, *c.tail != 0 ? STABBACKTRACESTR : SYSBACKTRACESTR);
    if (*c.dbgfn != 0) {
      EXPECT_EQ(text_of(DBGFN), c.dbgfn);
    }
    EXPECT_EQ(text_of(FILENAME), PROGRAM);
  }
}

const uint32_t FAULT = MAIN + 0x55;  // the quotient's division, on line 12

void divide_by_zero() { HANDLEERRORADDRFRAME(200, reinterpret_cast<void*>(FAULT), nullptr); }

// The report of a division by zero, from the body, with the program's stabs.
int report_division_by_zero() {
  return fake::run_to_exit([] { runtime_state::call_as_body(divide_by_zero); });
}

void install_program_stabs() { install_stabs(program_stabs()); }

// The same body as the compilers' own DWARF describes it: main from MAIN to MAIN + 0xB0,
// line 12 from MAIN + 0x50.
void install_dwarf() {
  dwarf_asm::Program p;
  p.set_address(MAIN).advance_line(2).copy().advance_pc(0x50).advance_line(9).copy();
  p.advance_pc(0x60).end_sequence();
  dwarf_asm::LineTable t;
  t.version = 5;
  t.dirs = {"/build/dir"};
  t.files = {{"divisione.cpp", 0}, {"divisione.cpp", 0}};
  t.program = p.b.s;
  dwarf_asm::Unit u;
  u.version = 5;
  u.comp_dir = "/build/dir";
  u.low = MAIN;
  u.high = MAIN + 0xB0;
  u.functions = {{"main", "", MAIN, MAIN + 0xB0}};
  dwarf_asm::install(dwarf_asm::sections(u, t));
}

// A failure of any file operation once the file is open raises a run-time error from inside
// the lookup; the exit sequence starts again, and its report has plain lines.
void LineInfo::expect_failed_operations_to_end_in_plain_reports(void (*install)()) {
  install();
  size_t from = fake::calls().size();
  ASSERT_EQ(report_division_by_zero(), 200);
  const std::string first = "Runtime error 200 at $" + plain(FAULT).substr(3) + "\r\n";
  ASSERT_EQ(fake::written(fake::std_handle(STD_OUTPUT_HANDLE)),
            first + plain(FAULT) + "  main,  line 12 of divisione.cpp\r\n\r\n");
  std::vector<fake::Call> clean(fake::calls().begin() + from, fake::calls().end());
  size_t open = 0;
  while (open < clean.size() && clean[open].service != "CreateFileA") ++open;
  ASSERT_LT(open, clean.size());

  int failed = 0;
  for (size_t i = open + 1; i < clean.size() && clean[i].service != "CloseHandle"; ++i) {
    if (clean[i].service != "ReadFile" && clean[i].service != "SetFilePointer") continue;
    SCOPED_TRACE(testing::Message() << "call " << i << ", " << clean[i].service);
    SetUp();
    install();
    fake::fail_call(static_cast<int>(i + 1), ERROR_READ_FAULT);
    EXPECT_EQ(report_division_by_zero(), 161);  // ERROR_READ_FAULT as an I/O result
    EXPECT_EQ(BACKTRACESTRFUNC, SYSBACKTRACESTR);
    // what the first report wrote stays; the new report has plain lines only
    std::string out = fake::written(fake::std_handle(STD_OUTPUT_HANDLE));
    ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
    size_t second = out.find("Runtime error 161 at $", first.size());
    ASSERT_EQ(second, first.size()) << out;
    size_t at = out.find("\r\n", second) + 2;
    int lines = 0;
    for (size_t end; (end = out.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
      EXPECT_EQ(end - at, 11u) << out.substr(at, end - at);
      EXPECT_EQ(out.compare(at, 3, "  $"), 0);
      ++lines;
    }
    EXPECT_GE(lines, 2);  // the failing read's own line and its callers'
    EXPECT_EQ(out.substr(at), "\r\n");
    ++failed;
  }
  EXPECT_GT(failed, 3);
}

TEST_F(LineInfo, AFailingFileOperationInsideTheLookupEndsInAReportOfPlainLines) {
  expect_failed_operations_to_end_in_plain_reports(install_program_stabs);
}

TEST_F(LineInfo, AFailingFileOperationInsideTheDwarfLookupEndsInAReportOfPlainLines) {
  expect_failed_operations_to_end_in_plain_reports(install_dwarf);
}

// Damaged files: every scan ends and every read stays inside its buffer.

TEST_F(LineInfo, EndsTheScanOfASectionThatClaimsMoreThanTheFileHolds) {
  std::vector<Section> sections = stabs_asm::stab_sections(program_stabs());
  std::swap(sections[0], sections[1]);  // .stab last: after it come only names and headers
  stabs_asm::install(PROGRAM, stabs_asm::elf_image(sections));
  SHORTSTRING func, source;
  int32_t line;
  ASSERT_TRUE(GETLINEINFO(MAIN + 0x55, &func, &source, &line));
  size_t intact = read_sizes().size();

  SetUp();
  sections[1].claimed_size = 0x7FFFFFF8u;
  stabs_asm::install(PROGRAM, stabs_asm::elf_image(sections));
  EXPECT_TRUE(GETLINEINFO(MAIN + 0x55, &func, &source, &line));
  // the scan goes on to the end of the file and stops at the first block that comes short
  std::vector<DWORD> reads = read_sizes();
  EXPECT_LE(reads.size(), intact + 1);
  for (size_t i = 2; i < reads.size(); ++i) EXPECT_LE(reads[i], 480u);
}

TEST_F(LineInfo, GivesNothingForSectionsAndStringsPastTheEndOfTheFile) {
  struct {
    const char* name;
    std::function<std::vector<Section>()> sections;
    uint32_t address;
    const char* tail;
  } cases[] = {
      {".stab past the end",
       [] {
         std::vector<Section> s = stabs_asm::stab_sections(program_stabs());
         s[0].claimed_offset = 0x7FFFFF00u;
         return s;
       },
       MAIN + 0x55, ""},
      {".stabstr past the end",
       [] {
         std::vector<Section> s = stabs_asm::stab_sections(program_stabs());
         s[1].claimed_offset = 0xFFFFFF00u;
         s[1].claimed_size = 0xFFu;
         return s;
       },
       MAIN + 0x55, ""},
      {"string offsets past the end of .stabstr",
       [] {
         Stabs s;
         s.add_strx(N_SO, 0, F, 0xFFFFFFF0u).add_strx(N_FUN, 0, F, 5000).add(N_SLINE, 3, 0);
         return stabs_asm::stab_sections(s);
       },
       F + 1, ""},
      {"a function string that runs to the end of .stabstr",
       [] {
         Stabs s;
         s.add(N_SO, 0, F, "p.c").add_strx(N_FUN, 0, F, 1).add(N_SLINE, 3, 0);
         std::vector<Section> sections = stabs_asm::stab_sections(s);
         sections[1].bytes.pop_back();  // "p.c" loses its NUL: the section ends in the text
         return sections;
       },
       F + 1, "  p.c,  line 3 of p.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    stabs_asm::install(PROGRAM, stabs_asm::elf_image(c.sections()));
    EXPECT_EQ(line_of(c.address), plain(c.address) + c.tail);
    EXPECT_EQ(BACKTRACESTRFUNC, STABBACKTRACESTR);
  }
}

}  // namespace
