// Untyped binary files on the platform's file services: open for reading, counting and
// exact reads, seeks, position and size, close; failures are left in INOUTRES.
#include "diagnostics/binfile.h"

#include "platform/platform.h"
#include "textio/textrec.h"

uint8_t FILEMODE = 2;

static bool is_open(const FILEREC* f) {
  return f->mode == MODE_INPUT || f->mode == MODE_OUTPUT || f->mode == MODE_INOUT;
}

// Hands the error code of a failed platform call to INOUTRES.
static void report_error(DWORD code) {
  // a failure must leave a number, even one the platform did not explain
  ERRNO = code != 0 ? static_cast<int32_t>(code) : static_cast<int32_t>(ERROR_GEN_FAILURE);
  ERRNO2INOUTRES();
}

// Gives true when the record may be operated on; otherwise leaves 103 unless a result is pending.
static bool ready(const FILEREC* f) {
  if (INOUTRES != 0) return false;
  if (!is_open(f)) {
    INOUTRES = 103;
    return false;
  }
  return true;
}

// Gives the new position, or -1 with INOUTRES set when the platform refuses the move.
static int64_t move_pointer(FILEREC* f, int64_t distance, DWORD method) {
  LONG high = static_cast<LONG>(distance >> 32);
  DWORD low =
      SetFilePointer(f->handle, static_cast<LONG>(static_cast<uint32_t>(distance)), &high, method);
  // with the high half asked for, all ones is also a valid low half: only the error code tells
  if (low == INVALID_SET_FILE_POINTER) {
    DWORD code = GetLastError();
    if (code != 0) {
      report_error(code);
      return -1;
    }
  }
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

void FILE_ASSIGN(FILEREC* f, const SHORTSTRING* name) {
  __builtin_memset(f, 0, sizeof *f);
  f->handle = UNUSEDHANDLE;
  f->mode = MODE_CLOSED;
  __builtin_memcpy(f->name, name->text, name->len);
  f->name[name->len] = 0;
}

void RESET(FILEREC* f, int32_t rec_size) {
  if (INOUTRES != 0) return;
  if (is_open(f)) {
    CLOSE(f);
  } else if (f->mode != MODE_CLOSED) {
    INOUTRES = 102;
    return;
  }
  f->rec_size = rec_size;

  char path[sizeof f->name];
  for (uint32_t i = 0; i < sizeof path; ++i)
    path[i] = f->name[i] == '/' ? DIRECTORYSEPARATOR : f->name[i];
  path[sizeof path - 1] = 0;
  SECURITY_ATTRIBUTES security = {sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  DWORD share = (FILEMODE & 0xF0) == FMSHAREDENYNONE ? FMSHAREDENYNONEFLAGS : 0;
  HANDLE handle =
      CreateFileA(path, GENERIC_READ, share, &security, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
  if (handle == 0 || handle == UNUSEDHANDLE) {
    report_error(GetLastError());
    return;
  }
  f->handle = handle;
  f->mode = MODE_INPUT;
}

void BLOCKREAD(FILEREC* f, void* buffer, int32_t count, int32_t* done) {
  *done = 0;
  if (!ready(f)) return;
  if (f->mode == MODE_OUTPUT) {
    INOUTRES = 104;
    return;
  }
  if (count <= 0) return;
  DWORD got = 0;
  if (ReadFile(f->handle, buffer, static_cast<DWORD>(count), &got, nullptr) == 0) {
    got = 0;
    DWORD code = GetLastError();
    // the writing end of a pipe went away: that is the end of the data, not a failure
    if (code != ERROR_BROKEN_PIPE) report_error(code);
  }
  *done = got <= static_cast<DWORD>(count) ? static_cast<int32_t>(got) : count;
}

void BLOCKREAD_EXACT(FILEREC* f, void* buffer, int32_t count) {
  int32_t done;
  BLOCKREAD(f, buffer, count, &done);
  if (INOUTRES == 0 && done < count) INOUTRES = 100;
}

void SEEK(FILEREC* f, int64_t position) {
  if (!ready(f)) return;
  move_pointer(f, position, FILE_BEGIN);
}

int64_t FILEPOS(FILEREC* f) {
  if (!ready(f)) return 0;
  int64_t position = move_pointer(f, 0, FILE_CURRENT);
  return position < 0 ? 0 : position;
}

int64_t FILESIZE(FILEREC* f) {
  if (!ready(f)) return 0;
  int64_t position = move_pointer(f, 0, FILE_CURRENT);
  if (position < 0) return 0;
  int64_t size = move_pointer(f, 0, FILE_END);
  if (size < 0) return 0;
  if (move_pointer(f, position, FILE_BEGIN) < 0) return 0;
  return size;
}

void CLOSE(FILEREC* f) {
  if (!ready(f)) return;
  DO_CLOSE(f->handle);
  f->handle = UNUSEDHANDLE;
  f->mode = MODE_CLOSED;
}
