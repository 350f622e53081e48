// The GNU debug link: the two places a debug file is looked for, its CRC-32, the damaged
// links that name no file, and the blocks in which the CRC is taken.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/exeinfo.h"
#include "tests/support/fake_platform.h"
#include "tests/support/pe_builder.h"
#include "tests/support/reader_helpers.h"
#include "tests/support/stabs_assembler.h"
#include "textio/textrec.h"

namespace {

using reader_helpers::short_string;
using reader_helpers::text_of;
using stabs_asm::Section;

const std::string DEBUG_BYTES = "the debug file's bytes";

int files_opened() {
  int count = 0;
  for (const fake::Call& call : fake::calls()) count += call.service == "CreateFileA" && call.ok;
  return count;
}

class DebugLink : public reader_helpers::ExeFileTest {
 protected:
  // Opens an ELF program whose only section is a debug link with these bytes.
  void open_program(const std::string& file, const Section& link) {
    fake::add_file(file, stabs_asm::elf_image({{".text", "code", {}, {}}, link}));
    ASSERT_TRUE(open(file));
  }
  void open_program(const std::string& file, const std::string& link_bytes) {
    open_program(file, Section{".gnu_debuglink", link_bytes, {}, {}});
  }

  // The debug file READDEBUGLINK accepts; "none" when it accepts none.
  std::string linked() {
    SHORTSTRING name;
    if (!READDEBUGLINK(&e_, &name)) return "none";
    return text_of(name);
  }
};

TEST_F(DebugLink, TheStoredNameIsTriedFirstThenTheExecutablesDirectory) {
  const uint32_t crc = stabs_asm::crc32(DEBUG_BYTES);
  struct Case {
    const char* program;
    const char* stored;
    std::vector<std::string> files;  // debug files that exist, all with DEBUG_BYTES
    const char* accepted;
  };
  const Case cases[] = {
      {"/opt/app/prog", "prog.dbg", {"prog.dbg", "/opt/app/prog.dbg"}, "prog.dbg"},
      {"/opt/app/prog", "prog.dbg", {"/opt/app/prog.dbg"}, "/opt/app/prog.dbg"},
      {"C:\\app\\prog.exe", "prog.dbg", {"C:\\app\\prog.dbg"}, "C:\\app\\prog.dbg"},
      {"/opt/app/prog", "sub/prog.dbg", {"/opt/app/sub/prog.dbg"}, "/opt/app/sub/prog.dbg"},
      {"/opt/app/prog", "/abs/prog.dbg", {"/abs/prog.dbg"}, "/abs/prog.dbg"},
      {"prog", "prog.dbg", {"prog.dbg"}, "prog.dbg"},
      {"prog", "prog.dbg", {"dir/prog.dbg"}, "none"},
      {"/opt/app/prog", "prog.dbg", {}, "none"},
  };
  for (const Case& c : cases) {
    fake::reset();
    for (const std::string& f : c.files) fake::add_file(f, DEBUG_BYTES);
    open_program(c.program, stabs_asm::debuglink(c.stored, crc));
    EXPECT_EQ(linked(), c.accepted) << c.program << " links " << c.stored;
    EXPECT_EQ(files_opened(), fake::count_calls("CloseHandle") + 1)
        << "every debug file tried is closed again";
    CLOSEEXEFILE(&e_);
  }
}

TEST_F(DebugLink, AFileWithAnotherCrcIsNotTheDebugFile) {
  const uint32_t crc = stabs_asm::crc32(DEBUG_BYTES);
  std::string changed = DEBUG_BYTES;
  changed[3] ^= 1;
  fake::add_file("prog.dbg", changed);
  fake::add_file("/opt/app/prog.dbg", DEBUG_BYTES);
  open_program("/opt/app/prog", stabs_asm::debuglink("prog.dbg", crc));
  EXPECT_EQ(linked(), "/opt/app/prog.dbg") << "the first candidate's CRC differs";

  fake::add_file("/opt/app/prog.dbg", changed);
  CLOSEEXEFILE(&e_);
  open_program("/opt/app/prog", stabs_asm::debuglink("prog.dbg", crc));
  EXPECT_EQ(linked(), "none");
}

TEST_F(DebugLink, ADamagedLinkNamesNoFile) {
  const uint32_t crc = stabs_asm::crc32(DEBUG_BYTES);
  const std::string longest_name = std::string(243, 'd') + ".dbg";  // name, NUL and CRC in 252
  fake::add_file("prog.dbg", DEBUG_BYTES);
  fake::add_file(longest_name, DEBUG_BYTES);
  const std::string link = stabs_asm::debuglink("prog.dbg", crc);
  const std::string longest = stabs_asm::debuglink(longest_name, crc) + "pad";
  ASSERT_EQ(longest.size(), 255u);
  struct Case {
    const char* name;
    Section section;
    const char* accepted;
  };
  const Case cases[] = {
      {"a link of 255 bytes", {".gnu_debuglink", longest, {}, {}}, longest_name.c_str()},
      {"a link of 256 bytes", {".gnu_debuglink", longest + "x", {}, {}}, "none"},
      {"a length of 4 GB", {".gnu_debuglink", link, {}, 0xFFFFFFFFu}, "none"},
      {"an empty name", {".gnu_debuglink", std::string(4, '\0') + link.substr(12), {}, {}}, "none"},
      {"no CRC", {".gnu_debuglink", link.substr(0, 12), {}, {}}, "none"},
      {"half a CRC", {".gnu_debuglink", link.substr(0, 14), {}, {}}, "none"},
      {"a link past the end", {".gnu_debuglink", link, 0xFFFFFF00u, {}}, "none"},
      {"no link", {".gnu_debuglinks", link, {}, {}}, "none"},
  };
  for (const Case& c : cases) {
    open_program("prog", c.section);
    int creates = fake::count_calls("CreateFileA");
    EXPECT_EQ(linked(), c.accepted) << c.name;
    if (std::string(c.accepted) == "none") {
      EXPECT_EQ(fake::count_calls("CreateFileA"), creates) << c.name << ": no file is tried";
    }
    CLOSEEXEFILE(&e_);
  }
}

// The CRC is taken in blocks of 4096 bytes and ends with the size the file had when it was
// opened: a size that is a multiple of 4096 needs no empty read, and an empty file none.
TEST_F(DebugLink, TheCrcIsTakenInBlocksEndingAtTheFileSize) {
  struct Case {
    size_t size;
    int reads;
    int32_t last_block;
  };
  const Case cases[] = {{0, 0, 0},       {1, 1, 1},      {4095, 1, 4095},
                        {4096, 1, 4096}, {5000, 2, 904}, {8192, 2, 4096}};
  open_program("prog", stabs_asm::debuglink("prog.dbg", 0));
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    fake::add_file("debug", bytes);
    SHORTSTRING name = short_string("debug");
    int reads = fake::count_calls("ReadFile");
    int closes = fake::count_calls("CloseHandle");
    EXPECT_TRUE(CHECKDBGFILE(&e_, &name, stabs_asm::crc32(bytes))) << c.size;
    EXPECT_EQ(fake::count_calls("ReadFile") - reads, c.reads) << c.size;
    EXPECT_EQ(e_.crc_buffer_count, c.last_block) << c.size;
    EXPECT_EQ(fake::count_calls("CloseHandle") - closes, 1) << c.size;
    EXPECT_FALSE(CHECKDBGFILE(&e_, &name, stabs_asm::crc32(bytes) ^ 1)) << c.size;
  }
  SHORTSTRING missing = short_string("missing");
  EXPECT_FALSE(CHECKDBGFILE(&e_, &missing, 0));
  EXPECT_EQ(INOUTRES, 0);
}

// A device that opens like a file (/dev/zero, as Wine reaches it) has no size and reads that
// never end: its CRC is that of nothing, and the debug file beside the program is taken.
TEST_F(DebugLink, ADeviceCandidateIsReadNoFurtherThanItsSize) {
  const uint32_t crc = stabs_asm::crc32(DEBUG_BYTES);
  fake::add_endless_file("prog.dbg");
  fake::add_file("/opt/app/prog.dbg", DEBUG_BYTES);
  open_program("/opt/app/prog", stabs_asm::debuglink("prog.dbg", crc));
  SHORTSTRING device = short_string("prog.dbg");
  int reads = fake::count_calls("ReadFile");
  EXPECT_FALSE(CHECKDBGFILE(&e_, &device, crc));
  EXPECT_TRUE(CHECKDBGFILE(&e_, &device, 0)) << "the CRC-32 of no bytes is 0";
  EXPECT_EQ(fake::count_calls("ReadFile"), reads) << "nothing is read from it";
  EXPECT_EQ(linked(), "/opt/app/prog.dbg");
  EXPECT_EQ(INOUTRES, 0);
}

TEST_F(DebugLink, APeProgramLinksTheSameWay) {
  const uint32_t crc = stabs_asm::crc32(DEBUG_BYTES);
  fake::add_file("C:\\app\\prog.dbg", DEBUG_BYTES);
  pe_builder::Options options;
  options.file_alignment = 512;  // the link's raw size is 512: its virtual size counts
  fake::add_file(
      "C:\\app\\prog.exe",
      pe_builder::pe_image(
          {{".text", "code", {}}, {".gnu_debuglink", stabs_asm::debuglink("prog.dbg", crc), {}}},
          options));
  ASSERT_TRUE(open("C:\\app\\prog.exe"));
  EXPECT_EQ(linked(), "C:\\app\\prog.dbg");
}

}  // namespace
