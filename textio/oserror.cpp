// The operating-system primitives of the text layer, and the mapping of the operating
// system's error codes into the pending I/O result.
#include "textio/textrec.h"

int32_t DO_WRITE(uint32_t handle, const void* bytes, int32_t count) {
  DWORD written = 0;
  if (!WriteFile(handle, bytes, (DWORD)count, &written, nullptr)) {
    ERRNO = (int32_t)GetLastError();
    ERRNO2INOUTRES();
  }
  return (int32_t)written;
}

int32_t DO_READ(uint32_t handle, void* buffer, int32_t count) {
  DWORD got = 0;
  if (ReadFile(handle, buffer, (DWORD)count, &got, nullptr)) return (int32_t)got;
  ERRNO = (int32_t)GetLastError();
  if (ERRNO == (int32_t)ERROR_BROKEN_PIPE) {
    // the writer closed its end of the pipe: end of input, no failure
    ERRNO = 0;
  } else {
    ERRNO2INOUTRES();
  }
  return 0;
}

bool DO_ISDEVICE(uint32_t handle) { return GetFileType(handle) == FILE_TYPE_CHAR; }

void DO_CLOSE(uint32_t handle) {
  // a console belongs to the whole session, not to this stream
  if (!DO_ISDEVICE(handle)) CloseHandle(handle);
}

// Codes first..last become result, result + 1, ...; every code outside the ranges is kept.
struct ErrnoRange {
  int32_t first;
  int32_t last;
  int32_t result;
};

static const ErrnoRange ERRNO_RANGES[] = {
    {ERROR_WRITE_PROTECT, ERROR_GEN_FAILURE, 150},  // the device faults: 150 to 162
    // these three: access denied
    {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, 5},
    {ERROR_DIR_NOT_EMPTY, ERROR_DIR_NOT_EMPTY, 5},
    {ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS, 5},
};

void ERRNO2INOUTRES(void) {
  int32_t result = ERRNO;
  for (const ErrnoRange& range : ERRNO_RANGES) {
    if (ERRNO >= range.first && ERRNO <= range.last) {
      result = range.result + (ERRNO - range.first);
      break;
    }
  }
  ERRNO = 0;
  INOUTRES = (uint16_t)result;
}
