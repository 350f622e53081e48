// Builds stabs debug information in memory (".stab" entries and their ".stabstr" strings)
// and wraps named sections into a minimal ELF32 i386 executable image for the fake platform.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace stabs_asm {

// The entries of one ".stab" section, in order, behind the header entry that tool chains
// put first (type 0, the entry count in n_desc, the string table's size in n_value).
class Stabs {
 public:
  Stabs();
  // An entry whose string is text; an empty text points at the empty string at offset 0.
  Stabs& add(uint8_t type, uint16_t desc, uint32_t value, const std::string& text = "");
  // An entry whose string offset is strx as given, whatever lies there.
  Stabs& add_strx(uint8_t type, uint16_t desc, uint32_t value, uint32_t strx);
  // count entries of a type the lookup passes over (local symbols), to move others about.
  Stabs& filler(int count);
  int count() const { return static_cast<int>(entries_.size()) + 1; }  // with the header
  std::string stab() const;
  std::string stabstr() const { return strings_; }

 private:
  struct Entry {
    uint32_t strx;
    uint8_t type;
    uint16_t desc;
    uint32_t value;
  };
  std::vector<Entry> entries_;
  std::string strings_;
};

struct Section {
  std::string name;
  std::string bytes;
  // What the section header claims, when it is to lie about the bytes.
  std::optional<uint32_t> claimed_offset;
  std::optional<uint32_t> claimed_size;
  uint32_t flags = 0;  // of the section header (SHF_COMPRESSED, ...)
};

const uint32_t ELF_BASE = 0x08048000u;  // where file offset 0 of the images is loaded

// An ELF32 i386 executable whose one load segment maps the whole file at base.
std::string elf_image(const std::vector<Section>& sections, uint32_t base = ELF_BASE);
// The sections ".stab" and ".stabstr" of s, for elf_image.
std::vector<Section> stab_sections(const Stabs& s);
// The contents of a ".gnu_debuglink" section: name, NUL, padding to 4, the CRC-32.
std::string debuglink(const std::string& name, uint32_t crc);
// The CRC-32 of zlib and PNG, bit by bit.
uint32_t crc32(const std::string& bytes);

// Holds image as the file name, and makes every address belong to a module loaded at base
// from that file (VirtualQuery, GetModuleFileNameA).
void install(const std::string& name, const std::string& image, uint32_t base = ELF_BASE);

}  // namespace stabs_asm
