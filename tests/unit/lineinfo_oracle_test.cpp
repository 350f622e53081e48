// The stabs lookup against real tool chains: fixtures compiled at test time with gcc -m32 and
// MinGW-w64 (ELF and PE), every line address of their stabs looked up, binutils addr2line as
// the oracle for function, line and file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/system.h"
#include "diagnostics/lineinfo.h"
#include "tests/support/fake_platform.h"
#include "tests/support/reader_helpers.h"
#include "textio/textrec.h"

namespace {

using reader_helpers::have;
using reader_helpers::output_of;

struct Toolchain {
  const char* name;
  const char* cc;
  const char* objdump;
  const char* addr2line;
  const char* link;  // entry and load address: file offset 0 is loaded at base
  const char* file;
  uint32_t base;
};

const Toolchain TOOLCHAINS[] = {
    {"elf", "gcc -m32 -fno-pie", "objdump", "addr2line",
     "-static -no-pie -Wl,-e,fixture_entry -Wl,--build-id=none -Wl,-Ttext-segment=0x08048000",
     "oracle.elf", 0x08048000u},
    {"pe", "i686-w64-mingw32-gcc", "i686-w64-mingw32-objdump", "i686-w64-mingw32-addr2line",
     "-Wl,-e,_fixture_entry -Wl,--image-base,0x400000", "oracle.exe", 0x00400000u},
};

void PrintTo(const Toolchain& t, std::ostream* os) { *os << t.name; }

std::string fixtures_dir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/unit/")) + "/fixtures";
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// One N_SLINE entry, at its absolute address.
struct LineEntry {
  uint32_t address;
  uint32_t function;  // the first address of its function
  uint32_t next;      // the next address at which any entry begins
};

// Reads the line entries from objdump's listing of ".stab": a line's value is an offset
// from the function entry before it, and a source-file entry ends the function.
std::vector<LineEntry> line_entries(const std::string& listing) {
  std::vector<LineEntry> lines;
  std::set<uint32_t> starts;
  uint32_t function = 0;
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::string symnum, type, other, desc, value, strx, string;
    if (!(fields >> symnum >> type >> other >> desc >> value >> strx)) continue;
    fields >> string;
    uint32_t v = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 16));
    if (type == "FUN" && !string.empty()) {
      function = v;
      starts.insert(v);
    } else if (type == "FUN") {
      starts.insert(function + v);  // the end of a function: its size
    } else if (type == "SO") {
      function = 0;
      starts.insert(v);
    } else if (type == "SLINE") {
      lines.push_back({function + v, function, 0});
      starts.insert(function + v);
    }
  }
  for (LineEntry& line : lines) {
    auto after = starts.upper_bound(line.address);
    line.next = after == starts.end() ? line.address + 1 : *after;
  }
  return lines;
}

struct Answer {
  std::string func;
  std::string file;
  int line = 0;
};

// Asks addr2line -f for every address at once.
std::map<uint32_t, Answer> ask_addr2line(const Toolchain& t, const std::string& file,
                                         const std::set<uint32_t>& addresses) {
  std::string list = file + ".addresses";
  {
    std::ofstream out(list);
    for (uint32_t a : addresses) out << hex(a) << "\n";
  }
  std::istringstream in(output_of(std::string(t.addr2line) + " -f -e " + file + " < " + list));
  std::map<uint32_t, Answer> answers;
  for (uint32_t a : addresses) {
    Answer answer;
    std::string where;
    std::getline(in, answer.func);
    std::getline(in, where);
    where = where.substr(0, where.find(" ("));  // "(discriminator N)"
    size_t colon = where.rfind(':');
    answer.file = where.substr(0, colon);
    answer.line = atoi(where.c_str() + colon + 1);
    answers[a] = answer;
  }
  return answers;
}

struct Lookup {
  bool opened;
  std::string func;
  std::string source;
  int line;
};

Lookup look_up(uint32_t address) {
  SHORTSTRING func, source;
  int32_t line = -1;
  bool opened = GETLINEINFO(address, &func, &source, &line);
  return {opened, std::string(func.text, func.len), std::string(source.text, source.len), line};
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    __builtin_memset(&E, 0, sizeof E);
    STABERR = false;
  }
};

class LineInfoOracle : public LookupTest, public ::testing::WithParamInterface<Toolchain> {
 protected:
  // Compiles the fixture: the main unit from its absolute name, as the build compiles; the
  // second from its own directory with the GNU extensions, which add a directory entry.
  bool build(const Toolchain& t, std::string* file) {
    // beside the test program, in the build tree, whatever the current directory
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    std::string here(self, static_cast<size_t>(n));
    std::string out = here.substr(0, here.rfind('/')) + "/lineinfo_oracle_" + t.name;
    std::string log = out + "/build.log";
    std::string cc = std::string(t.cc) + " -O0 -ffreestanding -c -Wno-deprecated";
    std::string commands = "mkdir -p " + out + " && " + cc + " -gstabs " + fixtures_dir() +
                           "/oracle_main.c -o " + out + "/main.o 2>" + log + " && cd " +
                           fixtures_dir() + " && " + cc + " -gstabs+ oracle_other.c -o " + out +
                           "/other.o 2>>" + log + " && " + t.cc + " -nostdlib " + t.link + " -o " +
                           out + "/" + t.file + " " + out + "/main.o " + out + "/other.o 2>>" + log;
    *file = out + "/" + t.file;
    return system(commands.c_str()) == 0;
  }
};

// Looks up every line address of file's stabs, and the bytes on either side of it, and
// compares with what addr2line reads from the same stabs.
void expect_addr2line_answers(const Toolchain& t, const std::string& file, size_t at_least) {
  std::vector<LineEntry> lines = line_entries(output_of(std::string(t.objdump) + " -G " + file));
  ASSERT_GE(lines.size(), at_least);
  std::set<uint32_t> addresses;
  for (const LineEntry& l : lines) {
    addresses.insert(l.address);
    addresses.insert(l.address - 1);
    addresses.insert(l.address + 1);
  }
  std::map<uint32_t, Answer> oracle = ask_addr2line(t, file, addresses);

  std::string bytes = reader_helpers::file_bytes(file);
  // held under a name without directories, which the file layer passes on unchanged
  fake::add_file(t.file, bytes);
  // loaded at its image base, the module's addresses are the linked ones
  fake::set_module(reinterpret_cast<void*>(static_cast<uintptr_t>(t.base)), t.file);

  size_t inside = 0;
  for (const LineEntry& l : lines) {
    SCOPED_TRACE("line address " + hex(l.address));
    const Answer& at = oracle[l.address];
    Lookup got = look_up(l.address);
    ASSERT_TRUE(got.opened);
    EXPECT_EQ(got.func, at.func);
    EXPECT_EQ(got.source, at.file);
    // The lookup's rule, where addr2line differs: an address at which a line's code begins
    // is reported with the line of the byte before it, and a function's first address
    // with no line at all (a return point there ends a call made by the line before).
    if (l.address == l.function) {
      EXPECT_EQ(got.line, 0);
    } else {
      EXPECT_EQ(oracle[l.address - 1].func, at.func);
      EXPECT_EQ(got.line, oracle[l.address - 1].line);
    }
    // Inside a line's code both agree.
    if (l.address + 1 < l.next) {
      const Answer& in_line = oracle[l.address + 1];
      Lookup next = look_up(l.address + 1);
      EXPECT_EQ(next.func, in_line.func);
      EXPECT_EQ(next.source, in_line.file);
      EXPECT_EQ(next.line, in_line.line);
      ++inside;
    }
  }
  EXPECT_GE(inside, at_least - 1);
  EXPECT_FALSE(STABERR);
}

TEST_P(LineInfoOracle, GivesWhatAddr2lineGivesForEveryLineAddress) {
  const Toolchain& t = GetParam();
  if (!have(t.cc) || !have(t.objdump) || !have(t.addr2line)) GTEST_SKIP() << "no " << t.cc;
  // GCC 13 and later write no stabs: there the oracle has nothing to say
  std::string probe = std::string(t.cc) + " -gstabs -x c -c /dev/null -o /dev/null 2>/dev/null";
  if (system(probe.c_str()) != 0) GTEST_SKIP() << t.cc << " writes no stabs";
  std::string file;
  ASSERT_TRUE(build(t, &file)) << "building the fixture failed";
  expect_addr2line_answers(t, file, 20);
}

INSTANTIATE_TEST_SUITE_P(Toolchains, LineInfoOracle, ::testing::ValuesIn(TOOLCHAINS),
                         [](const ::testing::TestParamInfo<Toolchain>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The real programs, as the program presets built them in the source tree's build folders:
// the stabs the build wrote for the dialogue, read by the lookup and by addr2line.
struct RealProgram {
  const char* preset_file;  // below build/
  const Toolchain* toolchain;
};

const RealProgram REAL_PROGRAMS[] = {
    {"linux/divisione", &TOOLCHAINS[0]},
    {"linux-clang/divisione", &TOOLCHAINS[0]},
    {"windows/divisione.exe", &TOOLCHAINS[1]},
};

class DialogueLines : public LookupTest, public ::testing::WithParamInterface<RealProgram> {};

TEST_P(DialogueLines, GivesWhatAddr2lineGivesForEveryLineOfTheDialogue) {
  const RealProgram& p = GetParam();
  std::string here = __FILE__;
  std::string file = here.substr(0, here.rfind("/tests/unit/")) + "/build/" + p.preset_file;
  if (access(file.c_str(), R_OK) != 0) GTEST_SKIP() << file << " is not built";
  if (!have(p.toolchain->objdump) || !have(p.toolchain->addr2line)) GTEST_SKIP() << "no binutils";
  // the dialogue has eleven line entries: the opening brace and ten statements
  expect_addr2line_answers(*p.toolchain, file, 11);
}

INSTANTIATE_TEST_SUITE_P(Programs, DialogueLines, ::testing::ValuesIn(REAL_PROGRAMS),
                         [](const ::testing::TestParamInfo<RealProgram>& info) {
                           std::string name = info.param.preset_file;
                           return name.substr(0, name.find('/')) == "linux-clang"
                                      ? std::string("linux_clang")
                                      : name.substr(0, name.find('/'));
                         });

}  // namespace
