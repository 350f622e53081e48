// Linux i386 stand-in for the Windows services: Linux error numbers turned into the Windows
// codes a caller would see, and the last error of a failed service.
#include "platform/linux_i386/errors.h"

namespace linux_i386 {

struct ErrnoCode {
  int32_t errno_value;
  DWORD code;
};

static const ErrnoCode ERRNO_CODES[] = {
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {EIO, ERROR_GEN_FAILURE},
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {EBADF, ERROR_INVALID_HANDLE},
    {EAGAIN, ERROR_NO_DATA},  // a non-blocking pipe without data, as a Windows pipe in nowait mode
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EFAULT, ERROR_NOACCESS},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EISDIR, ERROR_ACCESS_DENIED},  // Windows refuses to open a directory as a file
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EFBIG, ERROR_DISK_FULL},
    {ENOSPC, ERROR_DISK_FULL},
    {ESPIPE, ERROR_SEEK},
    {EROFS, ERROR_WRITE_PROTECT},
    {EPIPE, ERROR_NO_DATA},  // the reading end of the pipe is closed
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSYS, ERROR_INVALID_FUNCTION},
    {EDQUOT, ERROR_DISK_FULL},
};

// One thread only: the last error needs no per-thread slot.
static DWORD last_error = 0;

DWORD windows_error(int32_t errno_value) {
  for (const ErrnoCode& entry : ERRNO_CODES)
    if (entry.errno_value == errno_value) return entry.code;
  // an error with no Windows counterpart is reported as a general device failure
  return ERROR_GEN_FAILURE;
}

void set_last_error(DWORD code) { last_error = code; }

BOOL fail_with(int32_t result) {
  last_error = windows_error(-result);
  return 0;
}

}  // namespace linux_i386

extern "C" DWORD WINAPI GetLastError(void) { return linux_i386::last_error; }
