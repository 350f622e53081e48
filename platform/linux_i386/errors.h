// Linux i386 stand-in for the Windows services: the Linux error numbers it meets, their
// Windows codes, and the last error that GetLastError gives.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace linux_i386 {

// Linux error numbers (errno) of the i386 kernel.
const int32_t EPERM = 1;
const int32_t ENOENT = 2;
const int32_t EINTR = 4;
const int32_t EIO = 5;
const int32_t ENXIO = 6;
const int32_t EBADF = 9;
const int32_t EAGAIN = 11;
const int32_t ENOMEM = 12;
const int32_t EACCES = 13;
const int32_t EFAULT = 14;
const int32_t EEXIST = 17;
const int32_t ENOTDIR = 20;
const int32_t EISDIR = 21;
const int32_t EINVAL = 22;
const int32_t ENFILE = 23;
const int32_t EMFILE = 24;
const int32_t EFBIG = 27;
const int32_t ENOSPC = 28;
const int32_t ESPIPE = 29;
const int32_t EROFS = 30;
const int32_t EPIPE = 32;
const int32_t ENAMETOOLONG = 36;
const int32_t ENOSYS = 38;
const int32_t EDQUOT = 122;

// Windows codes the stand-in gives beyond those the run-time names.
const DWORD ERROR_INVALID_FUNCTION = 1;
const DWORD ERROR_BAD_LENGTH = 24;
const DWORD ERROR_OPEN_FAILED = 110;
const DWORD ERROR_INSUFFICIENT_BUFFER = 122;
const DWORD ERROR_MOD_NOT_FOUND = 126;

// Gives the result of a system call, made again for as long as a signal interrupts it.
template <typename SystemCall>
int32_t uninterrupted(SystemCall call) {
  int32_t result;
  do {
    result = call();
  } while (result == -EINTR);
  return result;
}

// Gives the Windows code for a Linux error number.
DWORD windows_error(int32_t errno_value);
void set_last_error(DWORD code);
// Stores the Windows code of a failed system call's result (-errno); gives FALSE.
BOOL fail_with(int32_t result);

}  // namespace linux_i386
