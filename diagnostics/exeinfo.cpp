// The module and file of a code address, the opening and closing of an executable file, and
// its sections, reached through the table of format handlers.
#include "diagnostics/exeinfo.h"

#include "diagnostics/exeformat.h"
#include "program/system.h"
#include "textio/textrec.h"

MEMORY_BASIC_INFORMATION TMM;
char TST[261];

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

bool read_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t size) {
  uint64_t file_size = e->file_size > 0 ? static_cast<uint64_t>(e->file_size) : 0;
  if (position > file_size || size > file_size - position) return false;
  SEEK(&e->file, static_cast<int64_t>(position));
  IOCHECK();
  BLOCKREAD_EXACT(&e->file, buffer, static_cast<int32_t>(size));
  IOCHECK();
  return true;
}

uint32_t read_some_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t capacity) {
  uint64_t file_size = e->file_size > 0 ? static_cast<uint64_t>(e->file_size) : 0;
  if (position >= file_size || capacity == 0) return 0;
  if (capacity > file_size - position) capacity = static_cast<uint32_t>(file_size - position);
  SEEK(&e->file, static_cast<int64_t>(position));
  IOCHECK();
  int32_t done;
  BLOCKREAD(&e->file, buffer, static_cast<int32_t>(capacity), &done);
  IOCHECK();
  return static_cast<uint32_t>(done);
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

bool OPENEXEFILE(TEXEFILE* e, const SHORTSTRING* name) {
  SHORTSTRING file_name = *name;  // the name may be the record's own, which is cleared now
  __builtin_memset(e, 0, sizeof *e);
  e->crc_buffer_size = CRC_BUFFER_SIZE;
  e->file_name = file_name;
  if (file_name.len == 0) return false;
  if (!open_shared(&e->file, &file_name)) return false;
  e->is_open = true;
  e->file_size = FILESIZE(&e->file);
  IOCHECK();
  e->function_relative = true;
  e->image_pos = 0;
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
