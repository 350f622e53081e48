// The GNU debug link: the separate debug file an executable names in ".gnu_debuglink",
// looked for as named and then beside the executable, and accepted only by its CRC-32.
#include "core/system.h"
#include "diagnostics/exeformat.h"
#include "diagnostics/exeinfo.h"

static const uint32_t LINK_MAX = 255;  // the longest section the link buffer takes

// The slash, and the platform's own separator: the backslash on Windows; on Linux a backslash
// is a character of a file's name.
static bool is_separator(char c) { return c == '/' || c == DIRECTORYSEPARATOR; }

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
  // The CRC takes no more than the size the file had when it was opened: a device such as
  // /dev/zero has none, yet its reads never end.
  int64_t left = FILESIZE(&f);
  IOCHECK();
  uint32_t sum = 0;
  e->crc_buffer_count = 0;
  while (left > 0) {
    int32_t wanted = left < e->crc_buffer_size ? static_cast<int32_t>(left) : e->crc_buffer_size;
    BLOCKREAD(&f, e->crc_buffer, wanted, &e->crc_buffer_count);
    IOCHECK();
    sum = UPDATECRC32(sum, e->crc_buffer, e->crc_buffer_count);
    // a file that became shorter since ends early
    if (e->crc_buffer_count < wanted) break;
    left -= e->crc_buffer_count;
  }
  CLOSE(&f);
  IOCHECK();
  return sum == crc;
}
