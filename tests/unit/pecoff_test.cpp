// The PE/COFF handler: which images it takes, how it names sections (long names from the
// COFF string table included), and that damaged headers end every scan inside the file.
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/exeinfo.h"
#include "tests/support/fake_platform.h"
#include "tests/support/pe_builder.h"
#include "tests/support/reader_helpers.h"
#include "textio/textrec.h"

namespace {

using pe_builder::Section;

class PeCoff : public reader_helpers::ExeFileTest {};

TEST_F(PeCoff, FindsSectionsByTheirExactName) {
  const std::vector<Section> sections = {
      {".text", "code bytes", {}},        {".stab", "twelve bytes", {}},
      {".stabstr", "strings", {}},        {".abcdefg", "eight characters, no NUL", {}},
      {".debug_info", "a long name", {}}, {".debug_abbrev", "another long name", {}},
  };
  pe_builder::Options options;
  options.image_base = 0x10000000u;
  options.symbol_count = 3;
  ASSERT_TRUE(open_image(pe_builder::pe_image(sections, options)));
  EXPECT_EQ(e_.address_offset, 0x10000000u);
  EXPECT_EQ(e_.section_count, 6);
  EXPECT_EQ(e_.section_table_pos, pe_builder::SECTION_TABLE_POS);
  EXPECT_EQ(e_.string_table_pos, pe_builder::string_table_pos(image_));
  EXPECT_TRUE(e_.function_relative);
  EXPECT_EQ(e_.image_pos, 0u);
  for (const Section& s : sections) EXPECT_EQ(find(s.name), s.bytes) << s.name;
  for (const char* other :
       {".sta", ".STAB", ".stab ", ".stabst", ".debug_inf", ".abcdefgh", "/4", ""})
    EXPECT_EQ(find(other), "none") << other;
}

// MinGW names every DWARF section through the string table: the searches of one open read
// those names once, not once per header and search.
TEST_F(PeCoff, ReadsTheLongNamesOfManySearchesOnce) {
  std::vector<Section> sections;
  const char* NAMES[] = {".debug_aranges", ".debug_info",     ".debug_abbrev",   ".debug_line",
                         ".debug_str",     ".debug_line_str", ".debug_rnglists", ".debug_addr"};
  for (const char* name : NAMES) sections.push_back({name, std::string("bytes of ") + name, {}});
  pe_builder::Options options;
  options.symbol_count = 40;
  ASSERT_TRUE(open_image(pe_builder::pe_image(sections, options)));
  int reads = fake::count_calls("ReadFile");
  for (int round = 0; round < 3; ++round)
    for (const Section& s : sections) EXPECT_EQ(find(s.name), s.bytes) << s.name;
  EXPECT_LE(fake::count_calls("ReadFile") - reads, 2) << "the section table and the names";
}

TEST_F(PeCoff, ASlashWithoutANumberGivesAnEmptyName) {
  const std::vector<Section> sections = {
      {"", "not a number", std::string("/4x")},
      {"", "nothing after the slash", std::string("/")},
      {"", "a sign", std::string("/+4")},
      {".debug_info", "the long name at offset 4", {}},
  };
  ASSERT_TRUE(open_image(pe_builder::pe_image(sections)));
  EXPECT_EQ(find(".debug_info"), "the long name at offset 4");
  EXPECT_EQ(find("/4x"), "none");
  EXPECT_EQ(find("/"), "none");
}

// Whatever follows the slash when it is no number, the section has no name: neither the
// field itself, nor what follows the slash, nor a long name from the digits it holds.
TEST_F(PeCoff, ASlashFollowedByNoNumberNamesNoSection) {
  for (const char* field : {"/abc", "/x4", "/-4", "/4 x", "/", "/+4", "/4x"}) {
    ASSERT_TRUE(open_image(
        pe_builder::pe_image({{"", "bad", std::string(field)}, {".debug_info", "good", {}}})));
    EXPECT_EQ(find(".debug_info"), "good") << field;
    EXPECT_EQ(find(field), "none") << field;
    if (field[1] != 0) EXPECT_EQ(find(field + 1), "none") << field;
    CLOSEEXEFILE(&e_);
  }
}

TEST_F(PeCoff, TheFirstOfTwoSectionsWithTheWantedNameWins) {
  const std::vector<Section> sections = {
      {".text", "code", {}},
      {".stab", "first", {}},
      {"", "first long", std::string("/4")},  // names the same text as the long name below
      {".stab", "second", {}},
      {".debug_info", "second long", {}},
  };
  ASSERT_TRUE(open_image(pe_builder::pe_image(sections)));
  EXPECT_EQ(find(".stab"), "first");
  EXPECT_EQ(find(".debug_info"), "first long");
}

TEST_F(PeCoff, ALongNameIsCutAt255Characters) {
  const std::string long_name = "." + std::string(299, 'n');  // no NUL in the 256 bytes read
  const std::vector<Section> sections = {{long_name, "long", {}}, {".stab", "after", {}}};
  ASSERT_TRUE(open_image(pe_builder::pe_image(sections)));
  EXPECT_EQ(find(long_name.substr(0, 255)), "long");
  EXPECT_EQ(find(long_name.substr(0, 254)), "none");
  EXPECT_EQ(find(".stab"), "after") << "the scan goes on with the next header";
}

// Linkers pad a section's raw size to the file alignment; its virtual size is its own size,
// and an object file leaves the virtual size 0.
TEST_F(PeCoff, ASectionIsAsLongAsItsOwnBytesInTheFile) {
  struct Case {
    const char* name;
    std::optional<uint32_t> virtual_size;  // none: as linked, the size of the bytes
    uint32_t length;
  };
  const Case cases[] = {
      {"virtual size below the padded raw size", {}, 16},
      {"no virtual size", 0, 512},
      {"virtual size beyond the raw size", 4096, 512},
  };
  for (const Case& c : cases) {
    pe_builder::Options options;
    options.file_alignment = 512;
    std::string image = pe_builder::pe_image(
        {{".text", "code", {}}, {".gnu_debuglink", std::string(16, 'L'), {}}}, options);
    uint32_t header = pe_builder::SECTION_TABLE_POS + pe_builder::SECTION_HEADER_SIZE;
    if (c.virtual_size)
      pe_builder::put32(image, header + pe_builder::VIRTUAL_SIZE_FIELD, *c.virtual_size);
    ASSERT_TRUE(open_image(image)) << c.name;
    std::string found = find(".gnu_debuglink");
    EXPECT_EQ(found.size(), c.length) << c.name;
    EXPECT_EQ(found.substr(0, 16), std::string(16, 'L')) << c.name;
    CLOSEEXEFILE(&e_);
  }
}

TEST_F(PeCoff, RefusesWhatIsNoPe32ImageAndLeavesItOpen) {
  const std::string good = pe_builder::pe_image({{".stab", "bytes", {}}}, {0x400000u, 1});
  struct Case {
    const char* name;
    std::string image;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"under 64 bytes", good.substr(0, 63)},
      {"headers cut short", good.substr(0, pe_builder::PE_POS + 247)},
      {"no PE signature", good},
      {"signature position past the end", good},
      {"symbol table beyond the end", good},
      {"symbol count beyond the end", good},
  };
  cases[3].image[pe_builder::PE_POS + 1] = 'X';
  pe_builder::put32(cases[4].image, 0x3C, 0xFFFFFF00u);
  pe_builder::put32(cases[5].image, pe_builder::POINTER_TO_SYMBOL_TABLE_POS,
                    static_cast<uint32_t>(good.size()) + 1);
  pe_builder::put32(cases[6].image, pe_builder::NUMBER_OF_SYMBOLS_POS, 0x10000000u);
  for (const Case& c : cases) {
    EXPECT_FALSE(open_image(c.image)) << c.name;
    EXPECT_TRUE(e_.is_open) << c.name;
    EXPECT_EQ(find(".stab"), "none") << c.name;
    EXPECT_EQ(INOUTRES, 0) << c.name;
    EXPECT_TRUE(CLOSEEXEFILE(&e_)) << c.name;
  }
}

TEST_F(PeCoff, AStringTableThatEndsTheFileIsNoDamage) {
  std::string image = pe_builder::pe_image({{".stab", "bytes", {}}});
  pe_builder::put32(image, pe_builder::POINTER_TO_SYMBOL_TABLE_POS,
                    static_cast<uint32_t>(image.size()));
  ASSERT_TRUE(open_image(image));
  EXPECT_EQ(find(".stab"), "bytes");
}

TEST_F(PeCoff, DamagedCountsAndOffsetsEndTheScanInsideTheFile) {
  const std::vector<Section> sections = {
      {"", "offset far past the end", std::string("/9999999")},
      {"", "offset at the last byte", std::string("/0")},  // patched below
      {".debug_info", "long", {}},
      {".stab", "found", {}},
  };
  std::string image = pe_builder::pe_image(sections);
  uint32_t last = static_cast<uint32_t>(image.size()) - 1 - pe_builder::string_table_pos(image);
  std::string field = "/" + std::to_string(last);
  field.resize(8, '\0');
  image.replace(pe_builder::SECTION_TABLE_POS + pe_builder::SECTION_HEADER_SIZE, 8, field);
  pe_builder::put16(image, pe_builder::NUMBER_OF_SECTIONS_POS, 65535);
  ASSERT_TRUE(open_image(image));
  EXPECT_EQ(find(".stab"), "found");
  // the scan ends at the first header that the file cannot hold whole
  int inside = static_cast<int>((image.size() - pe_builder::SECTION_TABLE_POS) /
                                pe_builder::SECTION_HEADER_SIZE);
  int reads_before = fake::count_calls("ReadFile");
  EXPECT_EQ(find(".missing"), "none");
  EXPECT_LE(fake::count_calls("ReadFile") - reads_before, 2 * inside + 1);
}

}  // namespace
