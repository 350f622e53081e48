// The PE32 image builder of the reader tests: headers, section table, section bytes,
// symbols and the COFF string table, laid out one after the other.
#include "tests/support/pe_builder.h"

namespace pe_builder {

namespace {

// pe_image settles the whole layout before it writes the image: the loop over the names fills the
// string table, and the section count and padded sizes give the positions of the data and the
// symbols. The image is then appended front to back, so headers can name offsets of bytes that
// come later. section_pos and string_table_pos read their answers from the header fields of a
// given image, so they follow a field that a test has changed.
const uint32_t SYMBOL_SIZE = 18;
const uint32_t OPTIONAL_HEADER_SIZE = 224;

void append16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void append32(std::string& out, uint32_t v) {
  append16(out, v & 0xFFFF);
  append16(out, v >> 16);
}

}  // namespace

uint32_t get32(const std::string& image, uint32_t pos) {
  uint32_t v = 0;
  // Goes from the highest byte down, so 40 01 00 00 gives 0x140. The cast keeps a byte of 0x80 or
  // more from being sign-extended over the bits above it, and at throws when pos + i is past the
  // end.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(image.at(pos + i));
  return v;
}

void put16(std::string& image, uint32_t pos, uint16_t value) {
  image.at(pos) = static_cast<char>(value & 0xFF);
  image.at(pos + 1) = static_cast<char>(value >> 8);
}

void put32(std::string& image, uint32_t pos, uint32_t value) {
  put16(image, pos, static_cast<uint16_t>(value & 0xFFFF));
  put16(image, pos + 2, static_cast<uint16_t>(value >> 16));
}

std::string pe_image(const std::vector<Section>& sections, const Options& options) {
  std::string strings(4, '\0');  // the size field, filled in below
  std::vector<std::string> name_fields;
  for (const Section& s : sections) {
    std::string field;
    if (s.raw_name) {
      field = *s.raw_name;
    } else if (s.name.size() > 8) {
      // The offset is taken before the name is added and counts the 4 size bytes: the first long
      // name gets "/4", and if it has 10 characters the next gets "/15".
      field = "/" + std::to_string(strings.size());
      strings += s.name;
      strings += '\0';
    } else {
      field = s.name;
    }
    // A name of exactly 8 characters fills the field with no NUL after it; a longer raw_name is
    // cut to 8.
    field.resize(8, '\0');
    name_fields.push_back(field);
  }
  // Long names alone are enough to need a symbol pointer, because the string table is found only
  // through it; with no symbols the table begins right at symbols_pos.
  bool has_symbols = options.symbol_count > 0 || strings.size() > 4;
  put32(strings, 0, static_cast<uint32_t>(strings.size()));

  const uint32_t align = options.file_alignment;
  // Rounds up to a multiple of align, which must not be 0: with 512, a size of 513 gives 1024 and
  // 0 stays 0.
  auto padded = [align](uint32_t size) { return (size + align - 1) / align * align; };
  uint32_t data_pos =
      padded(SECTION_TABLE_POS + SECTION_HEADER_SIZE * static_cast<uint32_t>(sections.size()));
  uint32_t symbols_pos = data_pos;
  for (const Section& s : sections) symbols_pos += padded(static_cast<uint32_t>(s.bytes.size()));

  std::string out = "MZ";
  // Zeros up to 0x3C, so that the next four bytes are e_lfanew and the signature lands at PE_POS.
  out.resize(PE_POS - 4, '\0');
  append32(out, PE_POS);
  out += std::string("PE\0\0", 4);
  append16(out, 0x14C);  // i386
  append16(out, static_cast<uint32_t>(sections.size()));
  append32(out, 0);  // time stamp
  append32(out, has_symbols ? symbols_pos : 0);
  append32(out, options.symbol_count);
  append16(out, OPTIONAL_HEADER_SIZE);
  append16(out, 0x0102);  // an executable for 32-bit machines
  uint32_t optional_pos = static_cast<uint32_t>(out.size());
  append16(out, 0x10B);  // PE32
  out.resize(optional_pos + 28, '\0');
  append32(out, options.image_base);
  out.resize(optional_pos + OPTIONAL_HEADER_SIZE, '\0');

  uint32_t pos = data_pos;
  for (size_t i = 0; i < sections.size(); ++i) {
    out += name_fields[i];
    append32(out, static_cast<uint32_t>(sections[i].bytes.size()));  // virtual size
    append32(out, 0x1000 * static_cast<uint32_t>(i + 1));            // virtual address
    append32(out, padded(static_cast<uint32_t>(sections[i].bytes.size())));
    append32(out, pos);
    out.append(16, '\0');  // relocations, line numbers, characteristics
    pos += padded(static_cast<uint32_t>(sections[i].bytes.size()));
  }
  out.resize(data_pos, '\0');
  for (const Section& s : sections) {
    out += s.bytes;
    // Pads the size of the whole image, not of the section; data_pos is itself a multiple of
    // align, so both give the positions already written in the headers.
    out.resize(padded(static_cast<uint32_t>(out.size())), '\0');
  }
  if (has_symbols) {
    out.append(SYMBOL_SIZE * options.symbol_count, '\0');
    out += strings;
  }
  return out;
}

uint32_t section_pos(const std::string& image, int i) {
  return get32(image, SECTION_TABLE_POS + SECTION_HEADER_SIZE * i + RAW_POINTER_FIELD);
}

uint32_t string_table_pos(const std::string& image) {
  uint32_t symbols = get32(image, POINTER_TO_SYMBOL_TABLE_POS);
  // With symbols at 0x200 and a count of 2, the table begins at 0x224.
  return symbols == 0 ? 0 : symbols + SYMBOL_SIZE * get32(image, NUMBER_OF_SYMBOLS_POS);
}

}  // namespace pe_builder
