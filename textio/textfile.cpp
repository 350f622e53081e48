// Text files on the stream record: an assigned name opened for reading, writing or appending,
// and closed with its buffer written out. A program that opens no file links none of this.
#include "textio/textrec.h"

static bool is_open(const TEXTREC* t) {
  return t->mode == MODE_INPUT || t->mode == MODE_OUTPUT || t->mode == MODE_APPEND ||
         t->mode == MODE_INOUT;
}

// Hands the error code of a failed platform call to INOUTRES, unless a number is pending.
static void fail_with_last_error() {
  DWORD code = GetLastError();
  if (INOUTRES != 0) return;
  // a failure must leave a number, even one the platform did not explain
  ERRNO = code != 0 ? static_cast<int32_t>(code) : static_cast<int32_t>(ERROR_GEN_FAILURE);
  ERRNO2INOUTRES();
}

// A file this record opened by name is its own to release, a device among them.
static void close_named(TEXTREC* t) {
  if (!CloseHandle(t->handle)) fail_with_last_error();
}

// The standard handles belong to the process: a record opened on one leaves it open.
static void keep_standard(TEXTREC*) {}

struct Direction {
  int32_t mode;
  DWORD access;
  DWORD disposition;
};

static const Direction DIRECTIONS[] = {
    {MODE_INPUT, GENERIC_READ, OPEN_EXISTING},
    {MODE_OUTPUT, GENERIC_WRITE, CREATE_ALWAYS},
    {MODE_APPEND, GENERIC_WRITE, OPEN_ALWAYS},
};

void TEXTFILEOPENFUNC(TEXTREC* t) {
  const Direction* direction = nullptr;
  for (const Direction& d : DIRECTIONS)
    if (d.mode == t->mode) direction = &d;
  if (direction == nullptr) {
    INOUTRES = 103;
    return;
  }
  bool input = t->mode == MODE_INPUT;
  if (t->name[0] == 0) {
    t->handle = input ? STDINPUTHANDLE : STDOUTPUTHANDLE;
    t->close_func = keep_standard;
  } else {
    char path[sizeof t->name];
    uint32_t i = 0;
    // ASSIGN leaves a NUL behind at most 255 characters
    for (; i < sizeof path - 1 && t->name[i] != 0; ++i)
      path[i] = t->name[i] == '/' ? DIRECTORYSEPARATOR : t->name[i];
    path[i] = 0;
    // others may read what is written, and write what is read; no handle is inherited
    HANDLE handle =
        CreateFileA(path, direction->access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    direction->disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, 0);
    if (handle == 0 || handle == INVALID_HANDLE_VALUE) {
      fail_with_last_error();
      return;
    }
    t->handle = handle;
    t->close_func = close_named;
  }
  if (input) {
    t->inout_func = FILEREADFUNC;
    t->flush_func = nullptr;
    return;
  }
  DWORD type = GetFileType(t->handle);
  // a pipe or a device has no end to move to: appending to one is writing to it
  if (t->mode == MODE_APPEND && type == FILE_TYPE_DISK) {
    LONG high = 0;
    if (SetFilePointer(t->handle, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != 0) {
      fail_with_last_error();
      t->close_func(t);
      return;
    }
  }
  t->mode = MODE_OUTPUT;
  t->inout_func = FILEWRITEFUNC;
  // a console or another device shows each line at its end, as the standard streams do
  t->flush_func = type == FILE_TYPE_CHAR ? FILEWRITEFUNC : nullptr;
}

// ASSIGN installs FILEOPENFUNC, the standard streams' hook, which opens nothing: the opener of
// names takes its place here. Any other hook a program installed is called as it is.
static void open_text(TEXTREC* t, int32_t mode) {
  if (INOUTRES != 0) return;
  if (is_open(t)) {
    CLOSE_TEXT(t);
    if (INOUTRES != 0) return;
  } else if (t->mode != MODE_CLOSED) {
    INOUTRES = 102;  // never assigned
    return;
  }
  if (t->open_func == FILEOPENFUNC || t->open_func == nullptr) t->open_func = TEXTFILEOPENFUNC;
  t->mode = mode;
  t->buf_pos = 0;
  t->buf_end = 0;
  t->open_func(t);
  if (INOUTRES != 0) {
    t->mode = MODE_CLOSED;
    t->handle = UNUSEDHANDLE;
  }
}

void RESET_TEXT(TEXTREC* t) { open_text(t, MODE_INPUT); }
void REWRITE_TEXT(TEXTREC* t) { open_text(t, MODE_OUTPUT); }
void APPEND_TEXT(TEXTREC* t) { open_text(t, MODE_APPEND); }

void CLOSE_TEXT(TEXTREC* t) {
  if (INOUTRES != 0) return;
  if (t->mode != MODE_INPUT && t->mode != MODE_OUTPUT) {
    INOUTRES = 103;
    return;
  }
  // a write that fails here (a full disk) leaves 101; the handle is released all the same
  if (t->mode == MODE_OUTPUT) t->inout_func(t);
  if (t->close_func != nullptr) t->close_func(t);
  t->mode = MODE_CLOSED;
  t->handle = UNUSEDHANDLE;
  t->buf_pos = 0;
  t->buf_end = 0;
}
