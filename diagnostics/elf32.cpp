// The ELF32 handler of EXEPROCS: the headers of a little-endian i386 ELF file, the address
// at which its file offset 0 is loaded, and its sections by exact name (a compressed one
// counts as absent).
#include "diagnostics/exeformat.h"
#include "diagnostics/exeinfo.h"

static const uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
static const int32_t EI_CLASS = 4;
static const int32_t EI_DATA = 5;
static const uint8_t ELFCLASS32 = 1;
static const uint8_t ELFDATA2LSB = 1;
static const uint16_t EM_386 = 3;
static const uint32_t PT_LOAD = 1;
static const uint32_t SHT_NULL = 0;
static const uint32_t SHT_NOBITS = 8;          // occupies memory but no bytes of the file
static const uint32_t SHF_COMPRESSED = 0x800;  // the bytes are a header and deflated data

struct elf32_header {
  uint8_t ident[16];
  uint16_t type;
  uint16_t machine;
  uint32_t version;
  uint32_t entry;
  uint32_t phoff;
  uint32_t shoff;
  uint32_t flags;
  uint16_t ehsize;
  uint16_t phentsize;
  uint16_t phnum;
  uint16_t shentsize;
  uint16_t shnum;
  uint16_t shstrndx;
};

struct elf32_program_header {
  uint32_t type;
  uint32_t offset;
  uint32_t vaddr;
  uint32_t paddr;
  uint32_t filesz;
  uint32_t memsz;
  uint32_t flags;
  uint32_t align;
};

struct elf32_section_header {
  uint32_t name;  // offset of the name in the section-name table
  uint32_t type;
  uint32_t flags;
  uint32_t addr;
  uint32_t offset;
  uint32_t size;
  uint32_t link;
  uint32_t info;
  uint32_t addralign;
  uint32_t entsize;
};

static_assert(sizeof(elf32_header) == 52, "ELF32 file header");
static_assert(sizeof(elf32_program_header) == 32, "ELF32 program header");
static_assert(sizeof(elf32_section_header) == 40, "ELF32 section header");

// How many entries of size bytes from position lie inside the file, at most count.
static uint32_t entries_inside(const TEXEFILE* e, uint32_t position, uint32_t count,
                               uint32_t size) {
  uint64_t file_size = static_cast<uint64_t>(e->file_size);
  if (position > file_size) return 0;
  // a 32-bit division: the programs link no helper for 64-bit ones
  uint64_t rest = file_size - position;
  uint32_t room = (rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rest)) / size;
  return count < room ? count : room;
}

// Gives the address at which file offset 0 is loaded: that of the first loadable segment
// with bytes in the file less its file offset, 0 when there is none (an image loaded
// anywhere). A separate debug file keeps the segments, but moves those whose bytes it
// dropped to offset 0: only a segment with bytes tells where its offset lies.
static uint32_t load_address_of_start(TEXEFILE* e, const elf32_header* header) {
  if (header->phoff == 0 || header->phentsize != sizeof(elf32_program_header)) return 0;
  uint32_t count = entries_inside(e, header->phoff, header->phnum, sizeof(elf32_program_header));
  for (uint32_t i = 0; i < count; ++i) {
    elf32_program_header segment;
    if (!read_at(e, header->phoff + static_cast<uint64_t>(i) * sizeof segment, &segment,
                 sizeof segment))
      return 0;
    if (segment.type == PT_LOAD && segment.filesz > 0) return segment.vaddr - segment.offset;
  }
  return 0;
}

// The bytes of section header i, through the record's window of the section table; null
// when the file does not hold it whole.
static const uint8_t* section_header_at(TEXEFILE* e, uint32_t i) {
  const uint32_t size = sizeof(elf32_section_header);
  uint64_t table_size = static_cast<uint64_t>(e->section_count) * size;
  uint64_t position = e->section_table_pos + static_cast<uint64_t>(i) * size;
  return window_at(e, &e->sections, e->section_table_pos, table_size, position, size);
}

bool OPENELF32(TEXEFILE* e) {
  elf32_header header;
  if (!read_at(e, 0, &header, sizeof header)) return false;
  if (__builtin_memcmp(header.ident, ELF_MAGIC, sizeof ELF_MAGIC) != 0 ||
      header.ident[EI_CLASS] != ELFCLASS32 || header.ident[EI_DATA] != ELFDATA2LSB ||
      header.machine != EM_386)
    return false;
  if (header.shoff == 0 || header.shentsize != sizeof(elf32_section_header)) return false;
  // a count the file cannot hold is cut to the headers that lie inside it
  uint32_t count = entries_inside(e, header.shoff, header.shnum, sizeof(elf32_section_header));
  // without its section-name table no section can be found by name
  if (header.shstrndx == 0 || header.shstrndx >= count) return false;
  e->section_table_pos = header.shoff;
  e->section_count = static_cast<int32_t>(count);
  // GNU ld writes the section-name table just before the section table: one read for both
  fill_window_ending_with(e, &e->sections, e->section_table_pos,
                          static_cast<uint64_t>(count) * sizeof(elf32_section_header));
  const uint8_t* names_header = section_header_at(e, header.shstrndx);
  if (names_header == nullptr) return false;
  elf32_section_header names;
  __builtin_memcpy(&names, names_header, sizeof names);
  if (names.type == SHT_NOBITS || names.offset >= static_cast<uint64_t>(e->file_size)) return false;

  e->string_table_pos = names.offset;
  e->string_table_size = names.size;
  copy_window(&e->names, &e->sections, names.offset, names.size);
  e->address_offset = load_address_of_start(e, &header);
  return true;
}

// Gives true when text holds exactly name and its NUL.
static bool is_name(const uint8_t* text, const SHORTSTRING* name) {
  return text != nullptr && text[name->len] == 0 &&
         __builtin_memcmp(text, name->text, name->len) == 0;
}

// Gives true when the section-name table holds exactly name, and its NUL, at offset; table
// is the whole table in memory, or null when it must come through the window.
static bool name_at(TEXEFILE* e, const uint8_t* table, uint32_t offset, const SHORTSTRING* name) {
  uint32_t wanted = name->len + 1u;
  uint32_t table_size = e->string_table_size;
  if (offset >= table_size || wanted > table_size - offset) return false;
  if (table != nullptr) return is_name(table + offset, name);
  return is_name(window_at(e, &e->names, e->string_table_pos, table_size,
                           static_cast<uint64_t>(e->string_table_pos) + offset, wanted),
                 name);
}

// Gives the whole region of size bytes at position through window when the window can hold
// it and the file does, otherwise null: its entries are then taken one by one.
static const uint8_t* whole_region(TEXEFILE* e, TEXEWINDOW* window, uint64_t position,
                                   uint64_t size) {
  if (size == 0 || size > EXE_WINDOW_SIZE) return nullptr;
  return window_at(e, window, position, size, position, static_cast<uint32_t>(size));
}

bool FINDSECTIONELF32(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length) {
  uint32_t count = static_cast<uint32_t>(e->section_count);
  const uint64_t header_size = sizeof(elf32_section_header);
  // A table the window holds (the open's one read brought it) is walked through one pointer;
  // the names likewise, taken at the first header that has one.
  const uint8_t* table = whole_region(e, &e->sections, e->section_table_pos, count * header_size);
  const uint8_t* names = nullptr;
  bool names_asked = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = table != nullptr ? table + i * header_size : section_header_at(e, i);
    if (bytes == nullptr) return false;
    elf32_section_header section;
    __builtin_memcpy(&section, bytes, sizeof section);
    if (section.type == SHT_NULL) continue;
    if (!names_asked) {
      names_asked = true;
      names = whole_region(e, &e->names, e->string_table_pos, e->string_table_size);
    }
    if (!name_at(e, names, section.name, name)) continue;
    // no reader here inflates a section: its bytes would be read as if they were its content
    if ((section.flags & SHF_COMPRESSED) != 0) return false;
    *position = section.offset + e->image_pos;
    *length = section.type == SHT_NOBITS ? 0 : section.size;
    return true;
  }
  return false;
}
