// The stabs assembler of the unit tests: ".stab"/".stabstr" contents, the GNU debug link, and a
// minimal ELF32 i386 image around named sections, put into the fake platform as a module.
#include "tests/support/stabs_assembler.h"

#include "tests/support/fake_platform.h"

namespace stabs_asm {
namespace {

// Stabs collects entries and their strings, and stab and stabstr give them out as the contents of
// two sections. stab_sections names these, elf_image wraps them or other sections in an image, and
// install hands an image to the fake platform. Numbers are appended low byte first. stab computes
// its header from what has been added so far, so a section taken earlier does not show later
// entries.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One entry takes 12 bytes: 4 for strx, 1 each for type and n_other, 2 for desc and 4 for value.
void put_entry(std::string& out, uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
  put32(out, strx);
  out += static_cast<char>(type);
  out += '\0';  // n_other
  put16(out, desc);
  put32(out, value);
}

const uint8_t LOCAL_SYMBOL = 0x80;  // N_LSYM

// ELF32 layout constants.
const uint32_t EHDR_SIZE = 52, PHDR_SIZE = 32, SHDR_SIZE = 40;
const uint32_t SHT_PROGBITS = 1, SHT_STRTAB = 3;

}  // namespace

// The NUL at offset 0 is what an entry with strx 0 points at, so the first real text goes to
// offset 1.
Stabs::Stabs() : strings_(1, '\0') {}

Stabs& Stabs::add(uint8_t type, uint16_t desc, uint32_t value, const std::string& text) {
  uint32_t strx = 0;
  if (!text.empty()) {
    // Taken before the text is appended: "ab" as the first text gets 1, and the next text gets 4.
    // A text added twice is stored twice.
    strx = static_cast<uint32_t>(strings_.size());
    strings_ += text;
    strings_ += '\0';
  }
  return add_strx(type, desc, value, strx);
}

Stabs& Stabs::add_strx(uint8_t type, uint16_t desc, uint32_t value, uint32_t strx) {
  entries_.push_back({strx, type, desc, value});
  return *this;
}

Stabs& Stabs::filler(int count) {
  for (int i = 0; i < count; ++i) add(LOCAL_SYMBOL, 0, 0);
  return *this;
}

std::string Stabs::stab() const {
  std::string out;
  // The count leaves out the header itself, so it is one less than count(), and the cast keeps
  // only its low 16 bits.
  put_entry(out, 0, 0, static_cast<uint16_t>(entries_.size()),
            static_cast<uint32_t>(strings_.size()));
  for (const Entry& e : entries_) put_entry(out, e.strx, e.type, e.desc, e.value);
  return out;
}

std::vector<Section> stab_sections(const Stabs& s) {
  return {{".stab", s.stab(), {}, {}}, {".stabstr", s.stabstr(), {}, {}}};
}

std::string elf_image(const std::vector<Section>& sections, uint32_t base) {
  // Layout: ELF header, one program header, the sections' bytes, the name table, the
  // section headers (the null section, the given ones, the name table).
  std::string names(1, '\0');
  std::vector<uint32_t> name_offsets, data_offsets;
  // This pass only computes positions; the bytes written further down must follow the same order
  // and sizes, or the offsets in the headers point elsewhere.
  uint32_t pos = EHDR_SIZE + PHDR_SIZE;
  for (const Section& s : sections) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += s.name;
    names += '\0';
    data_offsets.push_back(pos);
    pos += static_cast<uint32_t>(s.bytes.size());
  }
  uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
  names += ".shstrtab";
  names += '\0';
  uint32_t shstrtab_pos = pos;
  pos += static_cast<uint32_t>(names.size());
  // Rounds up to a multiple of 4 for the section headers: 105 becomes 108.
  pos = (pos + 3) & ~3u;
  uint32_t shoff = pos;
  // Two more than given, for the null section and the name table: two sections make 4 headers, and
  // the name table has index 3.
  uint32_t shnum = static_cast<uint32_t>(sections.size()) + 2;
  uint32_t file_size = shoff + shnum * SHDR_SIZE;

  std::string out;
  // The literal is in two parts because a hex escape takes in every hex digit after it, and E is
  // one.
  out +=
      "\x7f"
      "ELF";
  out += '\x01';  // 32-bit
  out += '\x01';  // little-endian
  out += '\x01';  // version
  // Fills the identification up to its 16 bytes.
  out.append(9, '\0');
  put16(out, 2);  // an executable
  put16(out, 3);  // i386
  put32(out, 1);
  put32(out, base + EHDR_SIZE + PHDR_SIZE);  // entry
  put32(out, EHDR_SIZE);                     // program headers
  put32(out, shoff);
  put32(out, 0);  // flags
  put16(out, EHDR_SIZE);
  put16(out, PHDR_SIZE);
  put16(out, 1);
  put16(out, SHDR_SIZE);
  put16(out, shnum);
  put16(out, shnum - 1);  // the name table is the last section

  put32(out, 1);  // PT_LOAD
  put32(out, 0);  // from file offset 0
  put32(out, base);
  put32(out, base);
  put32(out, file_size);
  put32(out, file_size);
  put32(out, 5);  // read, execute
  put32(out, 0x1000);

  for (const Section& s : sections) out += s.bytes;
  out += names;
  // Writes the padding counted above, so that the headers begin exactly at shoff.
  out.resize(shoff, '\0');

  out.append(SHDR_SIZE, '\0');
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    put32(out, name_offsets[i]);
    put32(out, SHT_PROGBITS);
    put32(out, s.flags);
    put32(out, 0);  // address: not loaded
    // A claimed offset or size changes only what this header says; the bytes stay where the layout
    // put them, and the other sections keep their true offsets.
    put32(out, s.claimed_offset.value_or(data_offsets[i]));
    put32(out, s.claimed_size.value_or(static_cast<uint32_t>(s.bytes.size())));
    put32(out, 0);
    put32(out, 0);
    put32(out, 1);
    put32(out, 0);
  }
  put32(out, shstrtab_name);
  put32(out, SHT_STRTAB);
  put32(out, 0);
  put32(out, 0);
  put32(out, shstrtab_pos);
  put32(out, static_cast<uint32_t>(names.size()));
  put32(out, 0);
  put32(out, 0);
  put32(out, 1);
  put32(out, 0);
  return out;
}

std::string debuglink(const std::string& name, uint32_t crc) {
  std::string out = name;
  // The NUL comes before the padding, so a name of 3 characters takes 4 bytes and one of 4 takes
  // 8.
  out += '\0';
  while (out.size() % 4 != 0) out += '\0';
  put32(out, crc);
  return out;
}

uint32_t crc32(const std::string& bytes) {
  // Starting from all ones and inverting at the end makes the CRC of empty input 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void install(const std::string& name, const std::string& image, uint32_t base) {
  fake::add_file(name, image);
  fake::set_module(reinterpret_cast<void*>(static_cast<uintptr_t>(base)), name);
}

}  // namespace stabs_asm
