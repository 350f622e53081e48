// The module and file of an address, the opening of an executable through the table of
// format handlers, the I/O check after every file operation that follows the open, and real
// programs of both tool chains with their split debug files.
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/exeinfo.h"
#include "tests/support/fake_platform.h"
#include "tests/support/pe_builder.h"
#include "tests/support/reader_helpers.h"
#include "tests/support/runtime_state.h"
#include "tests/support/stabs_assembler.h"
#include "textio/textrec.h"

namespace {

using reader_helpers::file_bytes;
using reader_helpers::have;
using reader_helpers::output_of;
using reader_helpers::section_bytes;
using reader_helpers::short_string;
using reader_helpers::text_of;

void* address(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

class ExeInfo : public reader_helpers::ExeFileTest {
 protected:
  // the sweep below ends its runs in the exit sequence: the whole run-time state is put back
  void SetUp() override { runtime_state::reset(); }
};

TEST_F(ExeInfo, TheModuleOfAnAddressIsItsLoadAddressAndFile) {
  fake::set_module(address(0x00400000u), "C:\\bin\\divisione.exe");
  void* base = nullptr;
  SHORTSTRING name;
  GETMODULEBYADDR(address(0x00401234u), &base, &name);
  EXPECT_EQ(base, address(0x00400000u));
  EXPECT_EQ(text_of(name), "C:\\bin\\divisione.exe");

  const std::string long_name(300, 'd');  // the buffer holds 260 and a NUL
  fake::set_module(address(0x00400000u), long_name);
  GETMODULEBYADDR(address(0x00401234u), &base, &name);
  EXPECT_EQ(text_of(name), long_name.substr(0, 255));
}

TEST_F(ExeInfo, WithoutAModuleTheNameComesFromTheCommandLine) {
  struct Case {
    const char* command_line;
    const char* name;
  };
  const Case cases[] = {
      {"divisione.exe", "divisione.exe"},
      {"C:\\bin\\divisione.exe 1 2", "C:\\bin\\divisione.exe"},
      {"  \tlead\tblanks", "lead"},
      {"\"C:\\Program Files\\d.exe\" arg", "C:\\Program Files\\d.exe"},
      {"half\" quoted\"name rest", "half quotedname"},
      {"\"never closed", "never closed"},
      {"", ""},
  };
  for (const Case& c : cases) {
    fake::clear_module();
    fake::set_command_line(c.command_line);
    void* base = address(1);
    SHORTSTRING name = short_string("old");
    GETMODULEBYADDR(address(0x00401234u), &base, &name);
    EXPECT_EQ(base, nullptr) << c.command_line;
    EXPECT_EQ(text_of(name), c.name) << c.command_line;
  }
  fake::set_command_line(std::string(300, 'p'));
  SHORTSTRING name;
  PARAMSTR0(&name);
  EXPECT_EQ(name.len, 255);
}

TEST_F(ExeInfo, OpensThroughTheFirstHandlerThatTakesTheFile) {
  fake::add_file("program.exe", pe_builder::pe_image({{".stab", "pe", {}}}, {0x10000000u, 0}));
  fake::add_file("program", stabs_asm::elf_image({{".stab", "elf", {}, {}}}));
  struct Case {
    const char* file;
    const TEXEPROCS* handler;
    uint32_t address_offset;
    uint32_t stab_length;
  };
  const Case cases[] = {{"program.exe", &EXEPROCS[0], 0x10000000u, 2},
                        {"program", &EXEPROCS[1], stabs_asm::ELF_BASE, 3}};
  for (const Case& c : cases) {
    ASSERT_TRUE(open(c.file)) << c.file;
    EXPECT_EQ(e_.procs, c.handler) << c.file;
    EXPECT_EQ(e_.address_offset, c.address_offset) << c.file;
    EXPECT_EQ(text_of(e_.file_name), c.file);
    EXPECT_EQ(e_.crc_buffer_size, 4096);
    EXPECT_TRUE(e_.function_relative);
    SHORTSTRING stab = short_string(".stab");
    uint32_t position, length;
    EXPECT_TRUE(FINDEXESECTION(&e_, &stab, &position, &length)) << c.file;
    EXPECT_EQ(length, c.stab_length) << c.file;
    EXPECT_TRUE(CLOSEEXEFILE(&e_));
    EXPECT_FALSE(CLOSEEXEFILE(&e_)) << "closing gives true only when the file was open";
    EXPECT_FALSE(FINDEXESECTION(&e_, &stab, &position, &length)) << "not open";
  }
  EXPECT_EQ(fake::count_calls("CreateFileA"), fake::count_calls("CloseHandle"));
}

TEST_F(ExeInfo, AFileNoHandlerTakesIsRefusedAndStaysOpen) {
  fake::add_file("notes.txt", std::string(300, 'x'));
  EXPECT_FALSE(open("notes.txt"));
  EXPECT_TRUE(e_.is_open);
  EXPECT_EQ(e_.procs, nullptr);
  EXPECT_EQ(e_.file_size, 300);
  SHORTSTRING stab = short_string(".stab");
  uint32_t position, length;
  EXPECT_FALSE(FINDEXESECTION(&e_, &stab, &position, &length));
  EXPECT_TRUE(CLOSEEXEFILE(&e_));
  EXPECT_EQ(INOUTRES, 0);
}

TEST_F(ExeInfo, AFileThatCannotBeOpenedLeavesNothingPending) {
  fake::add_file("program.exe", pe_builder::pe_image({{".stab", "pe", {}}}));
  EXPECT_FALSE(open(""));
  EXPECT_EQ(fake::count_calls("CreateFileA"), 0) << "an empty name is not tried";
  EXPECT_EQ(e_.crc_buffer_size, 4096);

  EXPECT_FALSE(open("missing.exe"));
  EXPECT_FALSE(e_.is_open);
  EXPECT_EQ(text_of(e_.file_name), "missing.exe");
  EXPECT_EQ(INOUTRES, 0);

  fake::fail_call(1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(open("program.exe"));
  EXPECT_EQ(INOUTRES, 0);

  INOUTRES = 101;  // an earlier write of the report failed
  int creates = fake::count_calls("CreateFileA");
  EXPECT_FALSE(open("program.exe"));
  EXPECT_EQ(fake::count_calls("CreateFileA"), creates) << "the open does nothing then";
  EXPECT_EQ(INOUTRES, 0) << "and the pending number is gone";
  EXPECT_TRUE(open("program.exe"));
}

// One open and the three searches of a lookup: the size takes one call and no seek; the file's
// head is read once, and holds a PE section table; an ELF section table is read once, with the
// name table that the linker puts just before it; more searches read nothing.
TEST_F(ExeInfo, AnOpenAndItsSearchesReadHeadSectionTableAndNamesOnce) {
  const std::string code(2000, 'c');  // the tables lie beyond the head
  struct Case {
    const char* format;
    std::string image;
    int seeks;
    int reads;
  };
  // the same sections and more, up to a table of 32 headers (ELF's null header and name
  // table among them): a program's table is read once as well; an ELF table that size fills
  // the window, so its names come in a read of their own
  std::vector<pe_builder::Section> pe_full = {
      {".text", code, {}}, {".stab", "s", {}}, {".stabstr", "t", {}}};
  std::vector<stabs_asm::Section> elf_full = {
      {".text", code, {}, {}}, {".stab", "s", {}, {}}, {".stabstr", "t", {}, {}}};
  while (pe_full.size() < 32) pe_full.push_back({".f" + std::to_string(pe_full.size()), "f", {}});
  while (elf_full.size() < 30)
    elf_full.push_back({".f" + std::to_string(elf_full.size()), "f", {}, {}});
  const Case cases[] = {
      {"PE", pe_builder::pe_image({{".text", code, {}}, {".stab", "s", {}}, {".stabstr", "t", {}}}),
       0, 1},
      {"ELF",
       stabs_asm::elf_image(
           {{".text", code, {}, {}}, {".stab", "s", {}, {}}, {".stabstr", "t", {}, {}}}),
       1, 2},
      {"PE, 32 headers", pe_builder::pe_image(pe_full), 1, 2},
      {"ELF, 32 headers", stabs_asm::elf_image(elf_full), 2, 3},
  };
  for (const Case& c : cases) {
    int seeks = fake::count_calls("SetFilePointer");
    int reads = fake::count_calls("ReadFile");
    int sizes = fake::count_calls("GetFileSize");
    ASSERT_TRUE(open_image(c.image)) << c.format;
    EXPECT_EQ(find(".gnu_debuglink"), "none") << c.format;
    EXPECT_EQ(find(".stab"), "s") << c.format;
    EXPECT_EQ(find(".stabstr"), "t") << c.format;
    EXPECT_EQ(fake::count_calls("SetFilePointer") - seeks, c.seeks) << c.format;
    EXPECT_EQ(fake::count_calls("GetFileSize") - sizes, 1) << c.format;
    EXPECT_EQ(fake::count_calls("ReadFile") - reads, c.reads) << c.format;
    size_t calls = fake::calls().size();
    EXPECT_EQ(find(".text"), code) << c.format;
    EXPECT_EQ(find(".missing"), "none") << c.format;
    EXPECT_EQ(fake::calls().size(), calls) << c.format;
    EXPECT_TRUE(CLOSEEXEFILE(&e_));
  }
}

// Eighty headers and, for ELF, a name table do not fit the record's windows: they are read
// again as the scan goes, and every section is still found, the last as the first.
TEST_F(ExeInfo, FindsEverySectionOfTablesLargerThanTheRecordKeeps) {
  const int count = 80;
  std::vector<pe_builder::Section> pe;
  std::vector<stabs_asm::Section> elf;
  for (int i = 0; i < count; ++i) {
    // every other name is long: a COFF string-table name in PE
    std::string name = (i % 2 ? ".a_rather_long_section_name_" : ".s") + std::to_string(i);
    std::string bytes = "section " + std::to_string(i);
    pe.push_back({name, bytes, {}});
    elf.push_back({name, bytes, {}, {}});
  }
  for (const std::string& image : {pe_builder::pe_image(pe), stabs_asm::elf_image(elf)}) {
    ASSERT_TRUE(open_image(image));
    ASSERT_GT(count * 40u, EXE_WINDOW_SIZE);
    if (e_.procs == &EXEPROCS[1]) ASSERT_GT(e_.string_table_size, EXE_WINDOW_SIZE);
    for (int i = count - 1; i >= 0; --i) EXPECT_EQ(find(pe[i].name), pe[i].bytes) << pe[i].name;
    for (int i = 0; i < count; ++i) EXPECT_EQ(find(pe[i].name), pe[i].bytes) << pe[i].name;
    EXPECT_EQ(find(".missing"), "none");
    EXPECT_TRUE(CLOSEEXEFILE(&e_));
  }
}

// Fails each platform call of opening a file, finding a section and closing the file in
// turn: a failed open gives false, a failed seek or read raises a run-time error with the
// mapped number, and the calls whose failure nothing depends on change nothing.
TEST_F(ExeInfo, EveryFailedSeekOrReadAfterTheOpenRaisesARunTimeError) {
  const std::vector<std::string> images = {
      pe_builder::pe_image(
          {{".text", "code", {}}, {".debug_info", "long name", {}}, {".stab", "s", {}}}),
      stabs_asm::elf_image({{".text", "code", {}, {}}, {".stab", "s", {}, {}}}),
  };
  for (const std::string& image : images) {
    bool found = false;
    auto scenario = [&] {
      fake::add_file("program", image);
      SHORTSTRING stab = short_string(".stab");
      uint32_t position, length;
      found = open("program") && FINDEXESECTION(&e_, &stab, &position, &length);
      CLOSEEXEFILE(&e_);
    };
    runtime_state::reset();
    size_t start = fake::calls().size();
    ASSERT_EQ(fake::run_to_exit(scenario), -1);
    ASSERT_TRUE(found);
    size_t total = fake::calls().size() - start;
    for (size_t n = 1; n <= total; ++n) {
      runtime_state::reset();
      start = fake::calls().size();
      fake::fail_call(static_cast<int>(n), ERROR_READ_FAULT);
      found = false;
      int exit_code = fake::run_to_exit(scenario);
      const std::string service(fake::calls().at(start + n - 1).service);
      if (service == "ReadFile" || service == "SetFilePointer" || service == "GetFileSize") {
        EXPECT_EQ(exit_code, 161) << "call " << n << ": " << service;
      } else if (service == "CreateFileA") {
        EXPECT_EQ(exit_code, -1) << "call " << n;
        EXPECT_FALSE(found) << "call " << n;
        EXPECT_EQ(INOUTRES, 0) << "call " << n;
      } else {
        EXPECT_EQ(exit_code, -1) << "call " << n << ": " << service;
        EXPECT_TRUE(found) << "call " << n << ": " << service;
      }
      e_.is_open = false;  // after an exit the record is not looked at again
    }
  }
}

// Real files: programs linked at test time by the two tool chains, with stabs and DWARF (whose
// PE sections have long names), and their split debug files made by objcopy.
struct Toolchain {
  const char* name;
  const char* cc;
  const char* objdump;
  const char* objcopy;
  const char* link;
  uint32_t image_base;
};

void PrintTo(const Toolchain& t, std::ostream* os) { *os << t.name; }

const Toolchain TOOLCHAINS[] = {
    {"elf", "gcc -m32 -fno-pie", "objdump", "objcopy",
     "-nostdlib -static -no-pie -Wl,-e,entry -Wl,--build-id=none -Wl,-Ttext-segment=0x08048000",
     0x08048000u},
    {"pe", "i686-w64-mingw32-gcc", "i686-w64-mingw32-objdump", "i686-w64-mingw32-objcopy",
     "-nostdlib -Wl,-e,_entry -Wl,--image-base,0x400000", 0x00400000u},
};

struct ListedSection {
  std::string name;
  uint32_t size;
  uint32_t file_offset;
};

// The sections with contents in the file, in objdump's order.
std::vector<ListedSection> listed_sections(const std::string& listing) {
  std::vector<ListedSection> sections;
  std::istringstream lines(listing);
  std::string line, flags;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int index;
    ListedSection s;
    std::string vma, lma;
    if (!(fields >> index >> s.name >> std::hex >> s.size >> vma >> lma >> s.file_offset)) continue;
    std::getline(lines, flags);
    if (flags.find("CONTENTS") != std::string::npos) sections.push_back(s);
  }
  return sections;
}

class RealFiles : public reader_helpers::ExeFileTest,
                  public ::testing::WithParamInterface<Toolchain> {
 protected:
  void SetUp() override {
    runtime_state::reset();
    const Toolchain& t = GetParam();
    if (!have(t.cc) || !have(t.objdump) || !have(t.objcopy))
      GTEST_SKIP() << t.name << " tools missing";
    char dir_template[] = "/tmp/exeinfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    std::ofstream(dir_ + "/stabs.c") << "int triple(int a) { return a * 3; }\n"
                                        "int entry(void) { return triple(2); }\n";
    std::ofstream(dir_ + "/dwarf.c") << "int other(int a) { return a + 1; }\n";
    std::string in_dir = "cd " + dir_ + " && ";
    std::string build = in_dir + t.cc + " -gstabs -c stabs.c -o stabs.o 2>/dev/null && " + t.cc +
                        " -g -c dwarf.c -o dwarf.o && " + t.cc + " " + t.link +
                        " stabs.o dwarf.o -o program.x && " + t.objcopy +
                        " --only-keep-debug program.x program.dbg && " + t.objcopy +
                        " --strip-debug --add-gnu-debuglink=program.dbg program.x program.split";
    ASSERT_EQ(system(build.c_str()), 0) << build;
  }
  void TearDown() override {
    ExeFileTest::TearDown();
    if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
  }

  std::string dir_;
};

TEST_P(RealFiles, FindsEverySectionWithContentsWhereObjdumpListsIt) {
  const Toolchain& t = GetParam();
  const std::string image = file_bytes(dir_ + "/program.x");
  fake::add_file("program", image);
  ASSERT_TRUE(open("program"));
  EXPECT_EQ(e_.address_offset, t.image_base);
  std::vector<ListedSection> sections =
      listed_sections(output_of(std::string(t.objdump) + " -h " + dir_ + "/program.x"));
  ASSERT_GE(sections.size(), 5u);
  bool long_names = false;
  for (const ListedSection& s : sections) {
    long_names = long_names || s.name.size() > 8;
    SHORTSTRING wanted = short_string(s.name);
    uint32_t position = 0, length = 0;
    ASSERT_TRUE(FINDEXESECTION(&e_, &wanted, &position, &length)) << s.name;
    EXPECT_EQ(position, s.file_offset) << s.name;
    EXPECT_EQ(length, s.size) << s.name;
  }
  EXPECT_TRUE(long_names);
}

TEST_P(RealFiles, ASplitProgramLinksItsDebugFileBesideIt) {
  const std::string program = file_bytes(dir_ + "/program.x");
  const std::string split = file_bytes(dir_ + "/program.split");
  std::string debug = file_bytes(dir_ + "/program.dbg");
  fake::add_file("/opt/app/program", program);
  fake::add_file("/opt/app/program.split", split);
  fake::add_file("/opt/app/program.dbg", debug);
  ASSERT_TRUE(open("/opt/app/program"));
  std::string stab = section_bytes(&e_, program, ".stab");
  ASSERT_NE(stab, "none");
  uint32_t address_offset = e_.address_offset;
  SHORTSTRING linked;
  EXPECT_FALSE(READDEBUGLINK(&e_, &linked)) << "the whole program links nothing";
  CLOSEEXEFILE(&e_);

  ASSERT_TRUE(open("/opt/app/program.split"));
  EXPECT_EQ(section_bytes(&e_, split, ".stab"), "none");
  ASSERT_TRUE(READDEBUGLINK(&e_, &linked));
  EXPECT_EQ(text_of(linked), "/opt/app/program.dbg");
  CLOSEEXEFILE(&e_);
  ASSERT_TRUE(open(text_of(linked)));
  EXPECT_EQ(e_.address_offset, address_offset);
  EXPECT_EQ(section_bytes(&e_, debug, ".stab").substr(0, stab.size()), stab.substr(0, stab.size()));
  CLOSEEXEFILE(&e_);

  debug[debug.size() / 2] ^= 0x20;
  fake::add_file("/opt/app/program.dbg", debug);
  ASSERT_TRUE(open("/opt/app/program.split"));
  EXPECT_FALSE(READDEBUGLINK(&e_, &linked)) << "one byte changed: another CRC";
}

INSTANTIATE_TEST_SUITE_P(ToolChains, RealFiles, ::testing::ValuesIn(TOOLCHAINS),
                         [](const ::testing::TestParamInfo<Toolchain>& info) {
                           return info.param.name;
                         });

}  // namespace
