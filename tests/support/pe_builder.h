// Builds minimal PE32 images in memory for the tests of the executable reader: named
// sections, long names through the COFF string table, a symbol table, and the offsets of
// the header fields that a test damages.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace pe_builder {

struct Section {
  std::string name;  // longer than 8 characters: stored as "/N" with the text in the string table
  std::string bytes;
  std::optional<std::string> raw_name;  // the 8-byte Name field exactly as given, instead of name
};

struct Options {
  uint32_t image_base = 0x00400000u;
  uint32_t symbol_count = 0;    // 18-byte symbols before the string table
  uint32_t file_alignment = 1;  // raw sizes and positions are padded to it, as linkers do
};

// Where the fields live in every image the builder makes.
const uint32_t PE_POS = 0x40;  // e_lfanew
const uint32_t NUMBER_OF_SECTIONS_POS = PE_POS + 6;
const uint32_t POINTER_TO_SYMBOL_TABLE_POS = PE_POS + 12;
const uint32_t NUMBER_OF_SYMBOLS_POS = PE_POS + 16;
const uint32_t SECTION_TABLE_POS = PE_POS + 248;
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t VIRTUAL_SIZE_FIELD = 8;  // within a section header
const uint32_t RAW_POINTER_FIELD = 20;

// An image with a DOS header, the PE signature, a file header, a PE32 optional header, the
// section table, the sections' bytes, and then symbols and string table when there are any.
std::string pe_image(const std::vector<Section>& sections, const Options& options = {});

// Where the bytes of section i begin, and where the string table begins (0 when none).
uint32_t section_pos(const std::string& image, int i);
uint32_t string_table_pos(const std::string& image);

uint32_t get32(const std::string& image, uint32_t pos);
void put16(std::string& image, uint32_t pos, uint16_t value);
void put32(std::string& image, uint32_t pos, uint32_t value);

}  // namespace pe_builder
