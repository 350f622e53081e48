// The DWARF lookup against real tool chains: C and C++ fixtures compiled at test time by gcc,
// clang and MinGW-w64 (ELF and PE), at -O0 and -O2, DWARF 4 and 5, whole and split into a
// debug file; every address of their line tables looked up, binutils addr2line the oracle.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/system.h"
#include "diagnostics/dwarf/dwarf.h"
#include "diagnostics/lineinfo.h"
#include "diagnostics/names/demangle.h"
#include "tests/support/fake_platform.h"
#include "tests/support/reader_helpers.h"
#include "tests/support/runtime_state.h"
#include "textio/textrec.h"

namespace {

using reader_helpers::have;
using reader_helpers::output_of;

struct Toolchain {
  const char* name;
  const char* cc;
  const char* cxx;
  const char* binutils;  // the prefix of objdump, objcopy and addr2line
  const char* link;      // entry and load address: file offset 0 is loaded at base
  uint32_t base;
  const char* program;  // the name the linker gives the program
};

const Toolchain GCC = {"gcc",
                       "gcc -m32 -fno-pie",
                       "g++ -m32 -fno-pie",
                       "",
                       "-static -no-pie -Wl,-e,fixture_entry -Wl,--build-id=none "
                       "-Wl,-Ttext-segment=0x08048000",
                       0x08048000u,
                       "fixture"};
// clang hands the link to GNU ld, which takes -no-pie from gcc's driver only
const Toolchain CLANG = {"clang",
                         "clang -m32 -fno-pie",
                         "clang++ -m32 -fno-pie",
                         "",
                         "-static -Wl,-e,fixture_entry -Wl,--build-id=none "
                         "-Wl,-Ttext-segment=0x08048000",
                         0x08048000u,
                         "fixture"};
const Toolchain MINGW = {"mingw",
                         "i686-w64-mingw32-gcc",
                         "i686-w64-mingw32-g++",
                         "i686-w64-mingw32-",
                         "-Wl,-e,_fixture_entry -Wl,--image-base,0x400000",
                         0x00400000u,
                         "fixture.exe"};

struct Fixture {
  const Toolchain* toolchain;
  bool cxx;
  int optimise;  // 0 or 2
  int dwarf;     // 4 or 5
  bool split;    // the program stripped, its DWARF in a debug file that it links to
};

std::string name_of(const Fixture& f) {
  return std::string(f.toolchain->name) + (f.cxx ? "_cxx" : "_c") + "_O" +
         std::to_string(f.optimise) + "_dwarf" + std::to_string(f.dwarf) +
         (f.split ? "_split" : "");
}

std::vector<Fixture> all_fixtures() {
  std::vector<Fixture> fixtures;
  for (const Toolchain* t : {&GCC, &CLANG, &MINGW})
    for (bool cxx : {false, true}) {
      for (int optimise : {0, 2})
        for (int dwarf : {4, 5}) fixtures.push_back({t, cxx, optimise, dwarf, false});
      fixtures.push_back({t, cxx, 2, 5, true});
    }
  return fixtures;
}

std::string fixtures_dir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/unit/")) + "/fixtures";
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The file of every row of the line tables by its first address, as objdump lists them:
// without directory; where rows begin at one address, the last one's. End-of-sequence rows,
// which hold no address, only go into ends; the first address of each sequence goes into
// starts.
std::map<uint32_t, std::string> row_files(const std::string& listing, std::set<uint32_t>* ends,
                                          std::set<uint32_t>* starts) {
  std::map<uint32_t, std::string> rows;
  std::istringstream in(listing);
  bool first = true;
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::string file, line, address;
    if (!(fields >> file >> line >> address) || address.compare(0, 2, "0x") != 0) continue;
    uint32_t a = static_cast<uint32_t>(strtoul(address.c_str(), nullptr, 16));
    if (first) starts->insert(a);
    first = line == "-";
    if (line == "-")
      ends->insert(a);
    else
      rows[a] = file;
  }
  return rows;
}

// The first address of each range of every function and inlined call, from objdump's
// listings of ".debug_info" and of the range lists. binutils 2.40 prints DWARF 5 range lists
// without their base, or not at all: where a function's ranges are such a list, *unknown is
// set and its ranges are missing.
std::set<uint32_t> function_starts(const std::string& info, const std::string& ranges,
                                   bool* unknown) {
  std::set<uint32_t> starts;
  std::set<std::string> lists;
  bool function = false;
  std::istringstream in(info);
  for (std::string text; std::getline(in, text);) {
    if (text.find(">: Abbrev Number:") != std::string::npos) {
      function = text.find("(DW_TAG_subprogram)") != std::string::npos ||
                 text.find("(DW_TAG_inlined_subroutine)") != std::string::npos;
      continue;
    }
    if (!function) continue;
    // "0x8049000", or "(index: 0x1): 0x8049000" for an indexed one
    std::string value = text.substr(text.rfind(' ') + 1);
    if (text.find("DW_AT_low_pc") != std::string::npos)
      starts.insert(static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 16)));
    if (text.find("DW_AT_ranges") != std::string::npos)
      lists.insert(hex(static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 16))));
  }
  if (lists.empty()) return starts;
  if (ranges.find(".debug_rnglists") != std::string::npos) {
    *unknown = true;
    return starts;
  }
  // "    00000020 08049010 08049019": a list's offset, a range's first and end address
  std::istringstream listing(ranges);
  for (std::string text; std::getline(listing, text);) {
    std::istringstream fields(text);
    std::string offset, begin, end;
    if (!(fields >> offset >> begin >> end) || begin == end || begin[0] == '<') continue;
    if (lists.count(hex(static_cast<uint32_t>(strtoul(offset.c_str(), nullptr, 16)))) != 0)
      starts.insert(static_cast<uint32_t>(strtoul(begin.c_str(), nullptr, 16)));
  }
  return starts;
}

struct Frame {
  std::string func;
  std::string file;  // "??" when unknown
  int line = 0;
};

// addr2line -a -f -i for every address at once: for each, the innermost function with the
// address's own line first, then the functions it is inlined into.
std::map<uint32_t, std::vector<Frame>> ask_addr2line(const std::string& tool,
                                                     const std::string& file,
                                                     const std::set<uint32_t>& addresses) {
  std::string list = file + ".addresses";
  {
    std::ofstream out(list);
    for (uint32_t a : addresses) out << hex(a) << "\n";
  }
  std::istringstream in(output_of(tool + " -a -f -i -e " + file + " < " + list));
  std::map<uint32_t, std::vector<Frame>> answers;
  std::vector<Frame>* current = nullptr;
  for (std::string text; std::getline(in, text);) {
    if (text.compare(0, 2, "0x") == 0) {
      current = &answers[static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16))];
      continue;
    }
    std::string where;
    if (current == nullptr || !std::getline(in, where)) break;
    where = where.substr(0, where.find(" ("));  // "(discriminator N)"
    size_t colon = where.rfind(':');
    Frame frame;
    frame.func = text == "??" ? "" : text;
    frame.file = where.substr(0, colon);
    frame.line = atoi(where.c_str() + colon + 1);
    current->push_back(frame);
  }
  return answers;
}

// The names of the functions that the program's DWARF says are inlined somewhere: the linkage
// name, else the name, of each abstract instance (following its specification), from
// objdump's listing of ".debug_info".
std::set<std::string> inlined_functions(const std::string& listing) {
  struct Entry {
    std::string name, linkage, specification;
    bool inlined = false;
  };
  std::map<std::string, Entry> entries;
  std::string current;
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);) {
    size_t tag = text.find(">: Abbrev Number:");
    if (tag != std::string::npos) {
      current = "0x" + text.substr(text.rfind('<', tag) + 1, tag - text.rfind('<', tag) - 1);
      continue;
    }
    size_t colon = text.rfind(": ");
    if (text.find("DW_AT_") == std::string::npos || colon == std::string::npos) continue;
    std::string value = text.substr(colon + 2);
    Entry& e = entries[current];
    if (text.find("DW_AT_name") != std::string::npos) e.name = value;
    if (text.find("DW_AT_linkage_name") != std::string::npos) e.linkage = value;
    if (text.find("DW_AT_specification") != std::string::npos && value.size() > 2)
      e.specification = value.substr(1, value.size() - 2);  // "<0x4b>"
    if (text.find("DW_AT_inline") != std::string::npos) e.inlined = true;
  }
  std::set<std::string> names;
  for (const auto& [offset, e] : entries) {
    if (!e.inlined) continue;
    const Entry& declared = e.specification.empty() ? e : entries[e.specification];
    std::string linkage = e.linkage.empty() ? declared.linkage : e.linkage;
    names.insert(!linkage.empty() ? linkage : !e.name.empty() ? e.name : declared.name);
  }
  return names;
}

// The compilation directories of the units, from objdump's listing of ".debug_info".
std::vector<std::string> comp_dirs(const std::string& listing) {
  std::vector<std::string> dirs;
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);)
    if (text.find("DW_AT_comp_dir") != std::string::npos)
      dirs.push_back(text.substr(text.rfind(": ") + 2));
  return dirs;
}

// The name addr2line gives less the compilation directory, one of dirs.
std::string less_directory(const std::string& name, const std::vector<std::string>& dirs) {
  if (name == "??") return "";
  for (const std::string& dir : dirs)
    if (name.compare(0, dir.size() + 1, dir + "/") == 0) return name.substr(dir.size() + 1);
  return name;
}

// Gives true when the lookup's name of a function is addr2line's. PE's addr2line names a
// function that has no linkage name (a static C++ function) by its plain name, and an inlined
// call of a C++ unit by none; the lookup, as on ELF, takes the name of the symbol that holds
// the address: the same function, qualified, or the function the call is inlined into.
bool names_agree(const Toolchain& t, const std::string& got, const std::string& oracle) {
  if (got == oracle) return true;
  if (&t != &MINGW || got.compare(0, 2, "_Z") != 0) return false;
  if (oracle.empty()) return true;
  char text[1024];
  std::string demangled(text, DEMANGLE(got.data(), static_cast<int32_t>(got.size()), text,
                                       static_cast<int32_t>(sizeof text)));
  std::string qualified = demangled.substr(0, demangled.find('('));
  return qualified == oracle || (qualified.size() > oracle.size() + 2 &&
                                 qualified.compare(qualified.size() - oracle.size() - 2,
                                                   std::string::npos, "::" + oracle) == 0);
}

// What is asked of the lookup on one program: the file as linked and as it runs, its debug
// file when split, whether it was optimised.
struct Program {
  std::string linked;   // as linked, for the binutils
  std::string running;  // as it runs: the same, or stripped with a debug link
  std::string debug;    // the debug file it links to; empty when none
  bool optimised;
};

// Looks up every address of the program's line table, and the byte after each where that is
// still in the row, and compares with binutils. Gives how many addresses were looked up.
// A backtrace names a return address, which begins the line after its call where the call
// ends a line: so an address where a row begins, inside a function, is reported with the
// line of the byte before it, where addr2line is asked. A function's first address, an
// inlined call's and a sequence's keep their own row.
size_t expect_addr2line_answers(const Toolchain& t, const Program& p) {
  std::string tools = t.binutils;
  std::set<uint32_t> ends, sequences;
  std::map<uint32_t, std::string> rows =
      row_files(output_of(tools + "objdump --dwarf=decodedline " + p.linked), &ends, &sequences);
  std::string info = output_of(tools + "objdump --dwarf=info " + p.linked);
  bool starts_unknown = false;
  std::set<uint32_t> functions = function_starts(
      info, output_of(tools + "objdump --dwarf=Ranges " + p.linked), &starts_unknown);
  std::set<uint32_t> addresses, asked;
  std::map<uint32_t, std::string> inside;
  // the address whose line each address is reported with
  std::map<uint32_t, uint32_t> reported;
  for (const auto& row : rows) {
    uint32_t a = row.first;
    addresses.insert(a);
    bool own = functions.count(a) != 0 || sequences.count(a) != 0;
    reported[a] = own ? a : a - 1;
    if (rows.count(a + 1) != 0 || ends.count(a + 1) != 0) continue;
    addresses.insert(a + 1);
    inside[a + 1] = row.second;
    reported[a + 1] = a + 1;
  }
  for (const auto& [a, at] : reported) {
    asked.insert(a);
    asked.insert(at);
  }
  // the file of the row that holds an address, as objdump names it
  auto row_file = [&rows](uint32_t a) {
    auto after = rows.upper_bound(a);
    return after == rows.begin() ? std::string() : std::prev(after)->second;
  };
  rows.insert(inside.begin(), inside.end());
  std::map<uint32_t, std::vector<Frame>> oracle =
      ask_addr2line(tools + "addr2line", p.linked, asked);
  std::set<std::string> inlined = inlined_functions(info);
  std::vector<std::string> dirs = comp_dirs(info);

  // held under names without directories, which the file layer passes on unchanged
  fake::add_file("program", reader_helpers::file_bytes(p.running));
  if (!p.debug.empty())
    fake::add_file(p.debug.substr(p.debug.rfind('/') + 1), reader_helpers::file_bytes(p.debug));
  fake::set_module(reinterpret_cast<void*>(static_cast<uintptr_t>(t.base)), "program");

  size_t named = 0;
  for (uint32_t a : addresses) {
    SCOPED_TRACE("address " + hex(a) + " of " + p.linked);
    const std::vector<Frame>& frames = oracle[a];
    EXPECT_FALSE(frames.empty());
    if (frames.empty()) continue;
    SHORTSTRING func, source;
    int32_t line = -1;
    EXPECT_TRUE(GETLINEINFO(a, &func, &source, &line));
    EXPECT_TRUE(USEDWARF);
    std::string got_func(func.text, func.len), got_source(source.text, source.len);
    // addr2line 2.40 names file 0 where GCC's DWARF 5 rows keep the initial file 1, which
    // objdump and readelf of the same binutils read as file 1: there the row's file counts
    auto expected_source = [&](uint32_t at) {
      std::string expected = less_directory(oracle[at].front().file, dirs);
      std::string base = expected.substr(expected.rfind('/') + 1);
      std::string row = row_file(at);
      std::string row_base = row.substr(row.rfind('/') + 1);
      if (!expected.empty() && base != row_base)
        expected = expected.substr(0, expected.size() - base.size()) + row_base;
      return expected;
    };
    uint32_t at = reported[a];
    // where binutils does not list the functions' ranges (DWARF 5 range lists), an address
    // where a row begins may be the first of a function's or an inlined call's range:
    // addr2line's answer at the address itself counts too
    if (at != a && starts_unknown && got_source == expected_source(a) &&
        line == oracle[a].front().line)
      at = a;
    SCOPED_TRACE("reported with the line of " + hex(at));
    EXPECT_FALSE(oracle[at].empty());
    if (oracle[at].empty()) continue;
    EXPECT_EQ(got_source, expected_source(at));
    EXPECT_EQ(line, got_source.empty() ? 0 : oracle[at].front().line);
    if (!p.optimised) {
      EXPECT_TRUE(names_agree(t, got_func, frames[0].func))
          << "the lookup names " << got_func << ", addr2line " << frames[0].func;
    } else {
      bool listed = got_func.empty() && frames[0].func.empty();
      for (const Frame& frame : frames) listed = listed || names_agree(t, got_func, frame.func);
      // addr2line 2.40 finds no inlined call in C++ units, nor where clang's DWARF 5 gives
      // the call's ranges by index: it lists the outer function alone, though the line it
      // gives lies in the inlined one. A function inlined somewhere is what can be seen then.
      if (frames.size() == 1 && inlined.count(got_func) != 0) listed = true;
      std::string all;
      for (const Frame& frame : frames) all += frame.func + "@" + std::to_string(frame.line) + " ";
      EXPECT_TRUE(listed) << "the lookup names " << got_func << ", addr2line " << all;
    }
    if (!got_func.empty()) ++named;
  }
  EXPECT_GE(named, addresses.size() / 2);
  EXPECT_FALSE(STABERR);
  return addresses.size();
}

class DwarfOracle : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override { runtime_state::reset(); }

  // The first unit is compiled as the build compiles the dialogue: from the build folder, by
  // its absolute name, the source folder mapped away; the second from the fixtures' folder,
  // by a name with a directory.
  bool build(const Fixture& f, const std::string& out, std::string* program) {
    const Toolchain& t = *f.toolchain;
    std::string ext = f.cxx ? ".cpp" : ".c";
    std::string cc = std::string(f.cxx ? t.cxx : t.cc) + " -ffreestanding -fno-exceptions" +
                     (f.cxx ? " -fno-rtti" : "") + " -O" + std::to_string(f.optimise) +
                     " -gdwarf-" + std::to_string(f.dwarf) + " -c";
    std::string log = out + "/build.log";
    *program = out + "/" + t.program;
    std::string commands = "rm -rf " + out + " && mkdir -p " + out + " && cd " + out + " && " + cc +
                           " -fdebug-prefix-map=" + fixtures_dir() + "/= " + fixtures_dir() +
                           "/dwarf_main" + ext + " -o main.o 2>" + log + " && cd " +
                           fixtures_dir() + " && " + cc + " sub/dwarf_other" + ext + " -o " + out +
                           "/other.o 2>>" + log + " && cd " + out + " && " +
                           (f.cxx ? t.cxx : t.cc) + " -nostdlib " + t.link + " -o " + t.program +
                           " main.o other.o 2>>" + log;
    if (f.split) {
      std::string objcopy = std::string(t.binutils) + "objcopy";
      commands += " && " + objcopy + " --only-keep-debug " + t.program + " fixture.debug && " +
                  objcopy + " --strip-debug --add-gnu-debuglink=fixture.debug " + t.program +
                  " fixture.stripped";
    }
    return system(commands.c_str()) == 0;
  }
};

TEST_P(DwarfOracle, AgreesWithAddr2lineAtEveryAddressOfTheLineTable) {
  const Fixture& f = GetParam();
  const Toolchain& t = *f.toolchain;
  std::string tools = t.binutils;
  if (!have(f.cxx ? t.cxx : t.cc) || !have(tools + "objdump") || !have(tools + "addr2line"))
    GTEST_SKIP() << "no " << t.name;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string here(self, static_cast<size_t>(n));
  // a folder of each test program's own: the plain and the sanitized one may run at once
  std::string out = here + "_dwarf_oracle/" + name_of(f);
  std::string program;
  ASSERT_TRUE(build(f, out, &program)) << "building the fixture failed: see " << out;

  Program p = {program, f.split ? out + "/fixture.stripped" : program,
               f.split ? out + "/fixture.debug" : "", f.optimise != 0};
  EXPECT_GE(expect_addr2line_answers(t, p), 20u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DwarfOracle, ::testing::ValuesIn(all_fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return name_of(info.param);
                         });

// The dialogue built with the compilers' own DWARF by the presets linux-dwarf and
// windows-dwarf, read by the lookup and by addr2line.
struct DwarfDialogue {
  const char* preset_file;  // below build/
  const Toolchain* toolchain;
};

const DwarfDialogue DWARF_DIALOGUES[] = {
    {"linux-dwarf/divisione", &GCC},
    {"windows-dwarf/divisione.exe", &MINGW},
};

class DwarfDialogueLines : public ::testing::TestWithParam<DwarfDialogue> {
 protected:
  void SetUp() override { runtime_state::reset(); }
};

TEST_P(DwarfDialogueLines, GivesWhatAddr2lineGivesForEveryLineOfTheDialogue) {
  const DwarfDialogue& d = GetParam();
  std::string here = __FILE__;
  std::string file = here.substr(0, here.rfind("/tests/unit/")) + "/build/" + d.preset_file;
  if (access(file.c_str(), R_OK) != 0) GTEST_SKIP() << file << " is not built";
  std::string tools = d.toolchain->binutils;
  if (!have(tools + "objdump") || !have(tools + "addr2line")) GTEST_SKIP() << "no binutils";
  Program p = {file, file, "", false};
  // the opening brace and ten statements, each with a row or more
  EXPECT_GE(expect_addr2line_answers(*d.toolchain, p), 11u);
}

INSTANTIATE_TEST_SUITE_P(Programs, DwarfDialogueLines, ::testing::ValuesIn(DWARF_DIALOGUES),
                         [](const ::testing::TestParamInfo<DwarfDialogue>& info) {
                           std::string name = info.param.preset_file;
                           return name.substr(0, name.find('-'));
                         });

}  // namespace
