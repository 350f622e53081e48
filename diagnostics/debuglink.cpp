// The GNU debug link: the separate debug file an executable names in ".gnu_debuglink",
// looked for as named and then beside the executable, and accepted only by its CRC-32.
#include "diagnostics/exeformat.h"
#include "diagnostics/exeinfo.h"
#include "core/system.h"

static const uint32_t LINK_MAX = 255;  // the longest section the link buffer takes

static bool is_separator(char c) { return c == '/' || c == '\\'; }

bool READDEBUGLINK(TEXEFILE* e, SHORTSTRING* name) {
  SHORTSTRING section_name;
  ss_assign_cstr(&section_name, ".gnu_debuglink");
  uint32_t position, length;
  if (!FINDEXESECTION(e, &section_name, &position, &length) || length > LINK_MAX) return false;
  // even a link of 255 bytes leaves the last byte 0: the name always ends inside the buffer
  uint8_t link[LINK_MAX + 1];
  __builtin_memset(link, 0, sizeof link);
  if (!read_at(e, static_cast<uint64_t>(position), link, length)) return false;

  ss_assign_cstr(name, reinterpret_cast<const char*>(link));
  if (name->len == 0) return false;
  // the CRC follows the name's NUL, padded to a multiple of 4, and must lie whole inside
  uint32_t crc_pos = (name->len + 1u + 3u) & ~3u;
  if (crc_pos + 4 > length) return false;
  uint32_t crc = link[crc_pos] | static_cast<uint32_t>(link[crc_pos + 1]) << 8 |
                 static_cast<uint32_t>(link[crc_pos + 2]) << 16 |
                 static_cast<uint32_t>(link[crc_pos + 3]) << 24;

  // a relative name is taken relative to the current directory first
  if (CHECKDBGFILE(e, name, crc)) return true;
  int32_t directory = e->file_name.len;
  while (directory > 0 && !is_separator(e->file_name.text[directory - 1])) --directory;
  if (directory == 0) return false;
  SHORTSTRING stored = *name;
  ss_clear(name);
  ss_append(name, e->file_name.text, directory);
  ss_append_ss(name, &stored);
  return CHECKDBGFILE(e, name, crc);
}

bool CHECKDBGFILE(TEXEFILE* e, const SHORTSTRING* name, uint32_t crc) {
  FILEREC f;
  if (!open_shared(&f, name)) return false;
  uint32_t sum = 0;
  // a size that is a multiple of the block ends with one empty read
  do {
    BLOCKREAD(&f, e->crc_buffer, e->crc_buffer_size, &e->crc_buffer_count);
    IOCHECK();
    sum = UPDATECRC32(sum, e->crc_buffer, e->crc_buffer_count);
  } while (e->crc_buffer_count == e->crc_buffer_size);
  CLOSE(&f);
  IOCHECK();
  return sum == crc;
}
