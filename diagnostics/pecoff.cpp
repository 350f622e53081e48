// The PE/COFF handler of EXEPROCS: the headers of a PE32 image, and its sections by name,
// long names ("/" and a decimal offset) taken from the COFF string table.
#include "diagnostics/exeformat.h"
#include "diagnostics/exeinfo.h"

static const uint32_t PE_SIGNATURE = 0x4550;  // "P", "E", 0, 0
static const uint32_t DOS_HEADER_SIZE = 64;
static const uint32_t DOS_LFANEW = 0x3C;  // where the DOS header keeps the PE position
static const uint32_t SYMBOL_SIZE = 18;
static const uint32_t LONG_NAME_READ = 256;

struct coff_file_header {
  uint16_t machine;
  uint16_t number_of_sections;
  uint32_t time_date_stamp;
  uint32_t pointer_to_symbol_table;
  uint32_t number_of_symbols;
  uint16_t size_of_optional_header;
  uint16_t characteristics;
};

// Of the PE32 optional header only the image base is read.
struct pe32_optional_header {
  uint16_t magic;
  uint8_t major_linker_version;
  uint8_t minor_linker_version;
  uint32_t size_of_code;
  uint32_t size_of_initialized_data;
  uint32_t size_of_uninitialized_data;
  uint32_t address_of_entry_point;
  uint32_t base_of_code;
  uint32_t base_of_data;
  uint32_t image_base;
  uint8_t rest[192];
};

struct pe_headers {
  uint32_t signature;
  coff_file_header file;
  pe32_optional_header optional;
};

struct coff_section_header {
  char name[8];  // NUL-padded; all 8 bytes are name when there is no NUL
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t size_of_raw_data;
  uint32_t pointer_to_raw_data;
  uint32_t pointer_to_relocations;
  uint32_t pointer_to_linenumbers;
  uint16_t number_of_relocations;
  uint16_t number_of_linenumbers;
  uint32_t characteristics;
};

static_assert(sizeof(coff_file_header) == 20, "COFF file header");
static_assert(sizeof(pe_headers) == 248, "signature, file header, PE32 optional header");
static_assert(sizeof(coff_section_header) == 40, "COFF section header");

static uint32_t le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool OPENPECOFF(TEXEFILE* e) {
  uint8_t dos_header[DOS_HEADER_SIZE];
  if (!read_at(e, 0, dos_header, sizeof dos_header)) return false;
  uint32_t pe_pos = le32(dos_header + DOS_LFANEW);
  // headers outside the file refuse it rather than fail as a short read: an ELF file holds
  // no PE position there, and the next handler must still have its turn
  pe_headers headers;
  if (!read_at(e, pe_pos, &headers, sizeof headers)) return false;
  if (headers.signature != PE_SIGNATURE) return false;

  // the table follows the PE32 optional header; the size the file header states is not used
  uint64_t table_pos = static_cast<uint64_t>(pe_pos) + sizeof headers;
  uint64_t string_pos = headers.file.pointer_to_symbol_table +
                        static_cast<uint64_t>(SYMBOL_SIZE) * headers.file.number_of_symbols;
  if (string_pos > static_cast<uint64_t>(e->file_size)) return false;
  e->section_table_pos = static_cast<uint32_t>(table_pos);
  e->section_count = headers.file.number_of_sections;
  e->string_table_pos = static_cast<uint32_t>(string_pos);
  e->address_offset = headers.optional.image_base;
  e->image_base = headers.optional.image_base;
  e->symbol_table_pos = headers.file.pointer_to_symbol_table;
  e->symbol_count = headers.file.number_of_symbols;
  return true;
}

// Gives true when text holds only decimal digits, at least one. The seven characters after
// the slash of a Name field cannot overflow the value.
static bool decimal_value(const char* text, int32_t count, uint32_t* value) {
  if (count == 0) return false;
  uint32_t v = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  *value = v;
  return true;
}

// Gives true when a section header bears name: its own 8 bytes, or the long name it points to.
static bool has_name(TEXEFILE* e, const coff_section_header* header, const SHORTSTRING* name) {
  int32_t length = 0;
  while (length < 8 && header->name[length] != 0) ++length;
  if (length == 0 || header->name[0] != '/')
    return length == name->len && __builtin_memcmp(header->name, name->text, name->len) == 0;
  uint32_t offset;
  if (!decimal_value(header->name + 1, length - 1, &offset)) return name->len == 0;
  // through the window: the names of the sections lie together at the table's start, so one
  // read serves every long name of a search
  uint64_t file_size = static_cast<uint64_t>(e->file_size);
  uint64_t position = static_cast<uint64_t>(e->string_table_pos) + offset;
  if (position >= file_size) return name->len == 0;
  uint32_t size = file_size - position < LONG_NAME_READ
                      ? static_cast<uint32_t>(file_size - position)
                      : LONG_NAME_READ;
  const uint8_t* text =
      window_at(e, &e->names, e->string_table_pos, file_size - e->string_table_pos, position, size);
  if (text == nullptr) return name->len == 0;
  // the long name ends at its NUL, at the end of what was read, or after 255 characters
  uint32_t long_length = 0;
  while (long_length < size && long_length < SHORTSTRING_MAX && text[long_length] != 0)
    ++long_length;
  return long_length == name->len && __builtin_memcmp(text, name->text, name->len) == 0;
}

bool SECTIONADDRESSCOFF(TEXEFILE* e, int32_t number, uint32_t* address) {
  if (number < 1 || number > e->section_count) return false;
  uint64_t table_size = static_cast<uint64_t>(e->section_count) * sizeof(coff_section_header);
  uint64_t header_pos =
      e->section_table_pos + static_cast<uint64_t>(number - 1) * sizeof(coff_section_header);
  const uint8_t* bytes = window_at(e, &e->sections, e->section_table_pos, table_size, header_pos,
                                   sizeof(coff_section_header));
  if (bytes == nullptr) return false;
  coff_section_header header;
  __builtin_memcpy(&header, bytes, sizeof header);
  *address = e->image_base + header.virtual_address;
  return true;
}

bool FINDSECTIONCOFF(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length) {
  uint64_t table_size = static_cast<uint64_t>(e->section_count) * sizeof(coff_section_header);
  for (int32_t i = 0; i < e->section_count; ++i) {
    uint64_t header_pos =
        e->section_table_pos + static_cast<uint64_t>(i) * sizeof(coff_section_header);
    const uint8_t* bytes = window_at(e, &e->sections, e->section_table_pos, table_size, header_pos,
                                     sizeof(coff_section_header));
    // a count of headers the file cannot hold ends at the file's end
    if (bytes == nullptr) return false;
    coff_section_header header;
    __builtin_memcpy(&header, bytes, sizeof header);
    if (has_name(e, &header, name)) {
      *position = header.pointer_to_raw_data + e->image_pos;
      // an image pads the raw size to its file alignment; the virtual size is the section's own
      uint32_t size = header.size_of_raw_data;
      if (header.virtual_size != 0 && header.virtual_size < size) size = header.virtual_size;
      *length = size;
      return true;
    }
  }
  return false;
}
