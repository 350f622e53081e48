// The ELF32 handler: which files it takes, the address at which file offset 0 is loaded,
// sections by exact name, and damaged headers that end every scan inside the file.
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

using pe_builder::get32;
using pe_builder::put16;
using pe_builder::put32;
using stabs_asm::Section;

// Where the fields live in every ELF32 file.
const uint32_t E_PHOFF = 28, E_SHOFF = 32, E_PHENTSIZE = 42, E_PHNUM = 44, E_SHENTSIZE = 46,
               E_SHNUM = 48, E_SHSTRNDX = 50;
// These three are counted from the start of a section header, and the P_ ones below from the start
// of a program header, while the E_ ones count from the start of the file. The name offset is the
// first field of a section header, so it needs no constant.
const uint32_t SECTION_HEADER_SIZE = 40, SH_TYPE = 4, SH_OFFSET = 16, SH_SIZE = 20;
const uint32_t P_OFFSET = 4, P_VADDR = 8, P_FILESZ = 16;

// Where the header of section i lies (0 is the null section the builder puts first).
uint32_t section_header(const std::string& image, uint32_t i) {
  // The table's place is read from the image, so E_SHOFF must still be intact when a test asks for
  // a header.
  return get32(image, E_SHOFF) + SECTION_HEADER_SIZE * i;
}

class Elf32 : public reader_helpers::ExeFileTest {};

TEST_F(Elf32, FindsSectionsByTheirExactName) {
  const std::vector<Section> sections = {
      {".text", "code", {}, {}},
      {".stab", "entries", {}, {}},
      {".stabstr", "strings", {}, {}},
      {".gnu_debuglink", "link", {}, {}},
  };
  ASSERT_TRUE(open_image(stabs_asm::elf_image(sections)));
  EXPECT_EQ(e_.address_offset, stabs_asm::ELF_BASE);
  EXPECT_TRUE(e_.function_relative);
  for (const Section& s : sections) EXPECT_EQ(find(s.name), s.bytes) << s.name;
  // Near misses in both directions: ".stabs" is longer than ".stab" and a prefix of ".stabstr",
  // and ".STAB" differs only in case. A comparison that stops at the shorter length would accept
  // some of them.
  for (const char* other : {".sta", ".stabs", ".stabst", ".STAB", ".shstrtab_", ".gnu", ""})
    EXPECT_EQ(find(other), "none") << other;
  // The builder adds this section itself, so the test has no bytes to compare it with and checks
  // only that it is found.
  EXPECT_NE(find(".shstrtab"), "none");
}

// The expected value is the segment's address minus its file offset: 0x08049000 - 0x1000 =
// 0x08048000. A segment without bytes in the file maps no file offset, so it leaves the result at
// 0.
TEST_F(Elf32, AddressOffsetIsWhereFileOffsetZeroIsLoaded) {
  struct Case {
    const char* name;
    uint32_t load_offset;  // the load segment's file offset, address and bytes in the file
    uint32_t load_address;
    uint32_t file_size;
    uint32_t expected;
  };
  const Case cases[] = {
      {"the segment starts the file", 0, 0x10000000u, 0x100, 0x10000000u},
      {"the segment starts a page in", 0x1000, 0x08049000u, 0x100, 0x08048000u},
      {"the segment has no bytes in the file", 0, 0x08049000u, 0, 0},
  };
  for (const Case& c : cases) {
    std::string image = stabs_asm::elf_image({{".stab", "x", {}, {}}});
    // E_PHOFF leads to the first program header, the one patched here.
    uint32_t segment = get32(image, E_PHOFF);
    put32(image, segment + P_OFFSET, c.load_offset);
    put32(image, segment + P_VADDR, c.load_address);
    put32(image, segment + P_FILESZ, c.file_size);
    ASSERT_TRUE(open_image(image)) << c.name;
    EXPECT_EQ(e_.address_offset, c.expected) << c.name;
    CLOSEEXEFILE(&e_);
  }
  std::string no_segments = stabs_asm::elf_image({{".stab", "x", {}, {}}});
  put32(no_segments, E_PHOFF, 0);
  ASSERT_TRUE(open_image(no_segments));
  EXPECT_EQ(e_.address_offset, 0u) << "loaded anywhere: offsets are addresses";
}

TEST_F(Elf32, ASmallNameTableIsReadOnceAndALargeOneWhereTheNamesAre) {
  // Seven names of 201 characters and their terminators take 7 * 202 = 1414 bytes in the name
  // table.
  std::vector<Section> sections;
  for (char c : std::string("abcdefg"))
    sections.push_back({"." + std::string(200, c), std::string(1, c), {}, {}});
  sections.push_back({".stab", "found", {}, {}});
  ASSERT_TRUE(open_image(stabs_asm::elf_image(sections)));
  // Guards the premise: with a table that fits the window, the lookups below would not exercise
  // the large case.
  ASSERT_GT(e_.string_table_size, EXE_WINDOW_SIZE);
  for (const Section& s : sections) EXPECT_EQ(find(s.name), s.bytes) << s.name.substr(0, 2);
  // One character short of the first section's name, so a match has to check where the stored name
  // ends as well.
  EXPECT_EQ(find("." + std::string(199, 'a')), "none");

  ASSERT_TRUE(
      open_image(stabs_asm::elf_image({{".text", "code", {}, {}}, {".stab", "s", {}, {}}})));
  // Counted after the open, so that only reads made by the lookup show up in the difference.
  int reads_before = fake::count_calls("ReadFile");
  EXPECT_EQ(find(".missing"), "none");
  EXPECT_EQ(fake::count_calls("ReadFile") - reads_before, 0)
      << "the open read the names with the headers";
}

// The scan follows the order of the headers and has to stop at the first match; one that kept the
// last would return "second".
TEST_F(Elf32, TheFirstOfTwoSectionsWithTheWantedNameWins) {
  ASSERT_TRUE(open_image(stabs_asm::elf_image(
      {{".stab", "first", {}, {}}, {".text", "code", {}, {}}, {".stab", "second", {}, {}}})));
  EXPECT_EQ(find(".stab"), "first");
}

TEST_F(Elf32, ASectionWithoutBytesInTheFileHasLengthZero) {
  std::string image = stabs_asm::elf_image({{".bss", "xxxx", {}, {}}});
  // Only the type changes. The header keeps the size of the four bytes it was built with, so the
  // length of zero has to come from the type. An empty result still differs from "none", which
  // means not found.
  put32(image, section_header(image, 1) + SH_TYPE, 8);  // SHT_NOBITS
  ASSERT_TRUE(open_image(image));
  EXPECT_EQ(find(".bss"), "");
}

TEST_F(Elf32, RefusesWhatIsNoLittleEndianI386FileAndLeavesItOpen) {
  // Three headers: the null section, .stab at 1 and the name table at 2. Index 3 is therefore the
  // first one past the sections.
  const std::string good = stabs_asm::elf_image({{".stab", "x", {}, {}}});
  struct Case {
    const char* name;
    uint32_t pos;  // where a byte or field is damaged; the whole file is cut at size
    uint32_t value;
    int width;  // 1, 2 or 4 bytes; 0: cut the file at pos
  };
  // A cut at 51 leaves the 52-byte ELF32 header one byte short. With the table at 0x7FFFFFF0,
  // three headers of 40 bytes would end at 0x80000068, beyond the signed 32-bit range, so the
  // bounds check must not wrap.
  const Case cases[] = {
      {"empty", 0, 0, 0},
      {"shorter than its header", 51, 0, 0},
      {"no magic", 1, 'e', 1},
      {"64-bit", 4, 2, 1},
      {"big-endian", 5, 2, 1},
      {"no i386", 18, 62, 2},
      {"no section table", E_SHOFF, 0, 4},
      {"section table past the end", E_SHOFF, 0x7FFFFFF0u, 4},
      {"odd section header size", E_SHENTSIZE, 64, 2},
      {"no name table", E_SHSTRNDX, 0, 2},
      {"name table index past the sections", E_SHSTRNDX, 3, 2},
      {"name table index far out", E_SHSTRNDX, 0xFFFF, 2},
  };
  for (const Case& c : cases) {
    std::string image = good;
    if (c.width == 0) image.resize(c.pos);
    if (c.width == 1) image[c.pos] = static_cast<char>(c.value);
    if (c.width == 2) put16(image, c.pos, static_cast<uint16_t>(c.value));
    if (c.width == 4) put32(image, c.pos, c.value);
    EXPECT_FALSE(open_image(image)) << c.name;
    // A refused file stays open and the caller still has to close it. Lookups on it find nothing
    // and leave no I/O error pending.
    EXPECT_TRUE(e_.is_open) << c.name;
    EXPECT_EQ(find(".stab"), "none") << c.name;
    EXPECT_EQ(INOUTRES, 0) << c.name;
    EXPECT_TRUE(CLOSEEXEFILE(&e_)) << c.name;
  }
  std::string names_past_the_end = good;
  put32(names_past_the_end, section_header(good, 2) + SH_OFFSET, 0xFFFFFF00u);
  EXPECT_FALSE(open_image(names_past_the_end)) << "the name table lies past the end";
}

TEST_F(Elf32, DamagedCountsAndOffsetsEndTheScanInsideTheFile) {
  std::string image = stabs_asm::elf_image(
      {{".text", "code", {}, {}}, {".stab", "found", {}, {}}, {".debug", "d", {}, {}}});
  put16(image, E_SHNUM, 65535);
  put16(image, E_PHNUM, 65535);
  // Only .text loses its name. The scan has to pass over it and still reach .stab behind it.
  put32(image, section_header(image, 1), 0xFFFFFFF0u);            // a name offset far past the end
  put32(image, section_header(image, 4) + SH_SIZE, 0x7FFFFFFFu);  // a name table past the end
  // A name table that starts inside the file but claims to run past its end is accepted, unlike
  // one that starts beyond the end.
  ASSERT_TRUE(open_image(image));
  EXPECT_EQ(e_.section_count, 5) << "cut to the headers that lie inside the file";
  EXPECT_EQ(find(".text"), "none");
  EXPECT_EQ(find(".stab"), "found");
  int reads_before = fake::count_calls("ReadFile");
  EXPECT_EQ(find(".missing"), "none");
  // At most one read for each header and one more, here 1 + 5 = 6. The claimed 65535 sections must
  // not drive the number of reads.
  EXPECT_LE(fake::count_calls("ReadFile") - reads_before, 1 + e_.section_count);

  std::string odd_segments = stabs_asm::elf_image({{".stab", "x", {}, {}}});
  // One less than the 32 bytes of an ELF32 program header. The file still opens, but without a
  // load address.
  put16(odd_segments, E_PHENTSIZE, 31);
  ASSERT_TRUE(open_image(odd_segments));
  EXPECT_EQ(e_.address_offset, 0u) << "program headers of another size are not read";
}

}  // namespace
