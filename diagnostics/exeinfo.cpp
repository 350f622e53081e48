// The module and file of a code address, the opening and closing of an executable file, and
// its sections, reached through the table of format handlers.
#include "diagnostics/exeinfo.h"

#include "core/system.h"
#include "diagnostics/exeformat.h"
#include "textio/textrec.h"

FAULT_PATH_DATA MEMORY_BASIC_INFORMATION TMM;
FAULT_PATH_DATA char TST[261];

const TEXEPROCS EXEPROCS[EXEPROCS_COUNT] = {
    {OPENPECOFF, FINDSECTIONCOFF},
    {OPENELF32, FINDSECTIONELF32},
};

bool open_shared(FILEREC* f, const SHORTSTRING* name) {
  FILE_ASSIGN(f, name);
  uint8_t previous = FILEMODE;
  FILEMODE = FMSHAREDENYNONE;
  RESET(f, 1);
  FILEMODE = previous;
  // also takes back a result that was pending before: RESET did nothing then
  return IORESULT() == 0;
}

// Keeps where a seek or read left the file; one that failed leaves the position unknown.
static void moved(TEXEFILE* e, bool known, uint64_t position) {
  e->position = position;
  e->position_known = known;
}

void seek_to(TEXEFILE* e, uint64_t position) {
  if (e->position_known && e->position == position) return;
  SEEK(&e->file, static_cast<int64_t>(position));
  moved(e, INOUTRES == 0, position);
}

int32_t read_next(TEXEFILE* e, void* buffer, int32_t count) {
  int32_t done = 0;
  BLOCKREAD(&e->file, buffer, count, &done);
  moved(e, e->position_known && INOUTRES == 0, e->position + static_cast<uint32_t>(done));
  return done;
}

// Gives how many of capacity bytes at position lie inside the file.
static uint32_t room_in_file(const TEXEFILE* e, uint64_t position, uint32_t capacity) {
  uint64_t file_size = e->file_size > 0 ? static_cast<uint64_t>(e->file_size) : 0;
  if (position >= file_size) return 0;
  return capacity < file_size - position ? capacity : static_cast<uint32_t>(file_size - position);
}

bool read_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t size) {
  uint64_t file_size = e->file_size > 0 ? static_cast<uint64_t>(e->file_size) : 0;
  if (position > file_size || size > file_size - position) return false;
  if (position <= e->head_count && size <= e->head_count - position) {
    __builtin_memcpy(buffer, e->head + position, size);
    return true;
  }
  seek_to(e, position);
  IOCHECK();
  BLOCKREAD_EXACT(&e->file, buffer, static_cast<int32_t>(size));
  moved(e, e->position_known && INOUTRES == 0, position + size);
  IOCHECK();
  return true;
}

uint32_t read_some_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t capacity) {
  uint32_t room = room_in_file(e, position, capacity);
  if (room == 0) return 0;
  seek_to(e, position);
  IOCHECK();
  int32_t done = read_next(e, buffer, static_cast<int32_t>(room));
  IOCHECK();
  return static_cast<uint32_t>(done);
}

// Gives true when the window holds the size bytes at position.
static bool holds(const TEXEWINDOW* window, uint64_t position, uint32_t size) {
  return position >= window->start && position - window->start <= window->count &&
         size <= window->count - (position - window->start);
}

const uint8_t* window_at(TEXEFILE* e, TEXEWINDOW* window, uint64_t region, uint64_t region_size,
                         uint64_t position, uint32_t size) {
  // a PE section table lies in the head, read already
  if (position <= e->head_count && size <= e->head_count - position) return e->head + position;
  if (!holds(window, position, size)) {
    window->start = region_size <= EXE_WINDOW_SIZE ? region : position;
    uint64_t rest = region + region_size - window->start;
    uint32_t wanted = rest < EXE_WINDOW_SIZE ? static_cast<uint32_t>(rest) : EXE_WINDOW_SIZE;
    window->count = read_some_at(e, window->start, window->bytes, wanted);
    // the file may end before the region does
    if (!holds(window, position, size)) return nullptr;
  }
  return window->bytes + (position - window->start);
}

void fill_window_ending_with(TEXEFILE* e, TEXEWINDOW* window, uint64_t region,
                             uint64_t region_size) {
  uint64_t end = region + region_size;
  if (region_size > EXE_WINDOW_SIZE || end <= e->head_count) return;
  // what the head holds is not read again
  uint64_t lowest = e->head_count < region ? e->head_count : region;
  window->start = end - lowest > EXE_WINDOW_SIZE ? end - EXE_WINDOW_SIZE : lowest;
  window->count =
      read_some_at(e, window->start, window->bytes, static_cast<uint32_t>(end - window->start));
}

bool copy_window(TEXEWINDOW* window, const TEXEWINDOW* from, uint64_t region,
                 uint64_t region_size) {
  uint32_t size =
      region_size < EXE_WINDOW_SIZE ? static_cast<uint32_t>(region_size) : EXE_WINDOW_SIZE;
  if (size == 0 || !holds(from, region, size)) return false;
  __builtin_memcpy(window->bytes, from->bytes + (region - from->start), size);
  window->start = region;
  window->count = size;
  return true;
}

void PARAMSTR0(SHORTSTRING* name) {
  ss_clear(name);
  const char* p = GetCommandLineA();
  if (p == nullptr) return;
  while (*p == ' ' || *p == '\t') ++p;
  // the program's name is the first argument; quotes group blanks and are not part of it
  bool quoted = false;
  for (; *p != 0; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && (*p == ' ' || *p == '\t')) {
      break;
    } else {
      ss_append(name, p, 1);
    }
  }
}

void GETMODULEBYADDR(void* address, void** base, SHORTSTRING* name) {
  *base = nullptr;
  if (VirtualQuery(address, &TMM, sizeof TMM) != sizeof TMM) {
    PARAMSTR0(name);
    return;
  }
  *base = TMM.AllocationBase;
  TST[0] = 0;
  GetModuleFileNameA(static_cast<HANDLE>(reinterpret_cast<uintptr_t>(*base)), TST, sizeof TST);
  // a name that fills the buffer arrives without its NUL
  ss_clear(name);
  for (uint32_t i = 0; i < sizeof TST && TST[i] != 0; ++i) ss_append(name, &TST[i], 1);
}

// Clears every field of the record but its byte buffers (the name's text, the CRC's, the
// head's and the two windows'), which are read only within lengths and counts cleared here:
// a report then writes only the pages that its reads and names fill, not the 8 KiB of the
// whole record.
static void clear_record(TEXEFILE* e) {
  __builtin_memset(e, 0, __builtin_offsetof(TEXEFILE, file_name));
  ss_clear(&e->file_name);
  __builtin_memset(
      &e->crc_buffer_size, 0,
      __builtin_offsetof(TEXEFILE, head) - __builtin_offsetof(TEXEFILE, crc_buffer_size));
  e->head_count = 0;
  e->sections.start = e->names.start = 0;
  e->sections.count = e->names.count = 0;
}

bool OPENEXEFILE(TEXEFILE* e, const SHORTSTRING* name) {
  SHORTSTRING file_name = *name;  // the name may be the record's own, which is cleared now
  clear_record(e);
  e->crc_buffer_size = CRC_BUFFER_SIZE;
  ss_append_ss(&e->file_name, &file_name);
  if (file_name.len == 0) return false;
  if (!open_shared(&e->file, &file_name)) return false;
  e->is_open = true;
  e->file_size = FILESIZE(&e->file);
  IOCHECK();
  // a file opens at its start, and taking its size leaves the position where it was
  moved(e, true, 0);
  e->function_relative = true;
  e->image_pos = 0;
  // every handler looks for its headers there first
  e->head_count = read_some_at(e, 0, e->head, EXE_HEAD_SIZE);
  for (const TEXEPROCS& procs : EXEPROCS) {
    if (procs.open(e)) {
      e->procs = &procs;
      return true;
    }
  }
  // no handler knows the format; the file stays open for the caller to close
  return false;
}

bool CLOSEEXEFILE(TEXEFILE* e) {
  if (!e->is_open) return false;
  // nothing read from the file outlasts its open
  e->position_known = false;
  e->head_count = 0;
  e->sections.count = 0;
  e->names.count = 0;
  CLOSE(&e->file);
  IOCHECK();
  e->is_open = false;
  return true;
}

bool FINDEXESECTION(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length) {
  *position = 0;
  *length = 0;
  if (!e->is_open || e->procs == nullptr) return false;
  return e->procs->find_section(e, name, position, length);
}
