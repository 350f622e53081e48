// Linux i386 stand-in for the Windows console and file services, on file descriptors.
// A handle is its descriptor plus one, so that no descriptor is the null handle 0 or
// INVALID_HANDLE_VALUE, and both of those reach the kernel as bad descriptors.
#include "platform/linux_i386/errors.h"
#include "platform/linux_i386/syscall.h"
#include "platform/platform.h"

using namespace linux_i386;

static const uint32_t MAX_PATH = 260;  // characters of a name, its NUL not counted

static int32_t descriptor(HANDLE handle) { return static_cast<int32_t>(handle - 1); }
static HANDLE handle_of(int32_t fd) { return static_cast<HANDLE>(fd) + 1; }

static bool write_signals_held = false;

// Windows has neither SIGPIPE nor SIGXFSZ: a write to a pipe whose reader has gone must fail
// with ERROR_NO_DATA, and one past the file-size limit (RLIMIT_FSIZE) with ERROR_DISK_FULL,
// instead of ending the process. Both are blocked, in one call: the kernel leaves a blocked
// signal that a write raises pending, never delivered, and the write fails with EPIPE or
// EFBIG. Every write goes to a standard handle, so the first GetStdHandle comes before any
// write; should this fail, both signals stay as they were.
static void hold_write_signals() {
  uint32_t held[2] = {1u << (SIGPIPE - 1) | 1u << (SIGXFSZ - 1), 0};
  sys_rt_sigprocmask(SIG_BLOCK, held);
}

// A descriptor keeps its type until it is closed, and start-up asks for the type of standard
// output and of standard error once for each of the two streams on it, as the close of a file
// that a backtrace line read asks for its type: the types of the first descriptors are kept
// until CloseHandle, a file's from its open. FILE_TYPE_UNKNOWN, 0, is never kept: a failure
// or an odd file is asked again.
static const int32_t KEPT_TYPES = 16;
static DWORD kept_types[KEPT_TYPES];

static bool type_kept(int32_t fd) { return fd >= 0 && fd < KEPT_TYPES; }

// The files CreateFileA opened, each with its position and its size at the open: a move is
// no system call, a read is a positioned one (pread64) and the size is the open's fstat64.
// The run-time holds two files open at a time at most, the program and a debug file; an
// open beyond the table fails as a full handle table does.
struct OpenFile {
  HANDLE handle;  // 0 when the slot is free
  uint64_t position;
  uint64_t size;
};
static const int32_t OPEN_FILES = 8;
FAULT_PATH_DATA static OpenFile open_files[OPEN_FILES];
// How many slots hold a file: while none does, a read or write of a standard handle leaves
// the table, among the fault path's data, untouched.
static int32_t files_open = 0;

// Gives the slot that holds the handle, or with 0 a free one; null when there is none.
static OpenFile* slot_of(HANDLE handle) {
  for (OpenFile& file : open_files)
    if (file.handle == handle) return &file;
  return nullptr;
}

// Gives the slot of a file that CreateFileA opened; null for any other handle.
static OpenFile* opened_file(HANDLE handle) {
  return handle != 0 && files_open > 0 ? slot_of(handle) : nullptr;
}

// Gives the result of a read or write on fd, made again when a signal interrupts it, and,
// where a non-blocking descriptor is not ready, after waiting in poll for the event, as a
// Windows handle waits: EAGAIN never reaches the caller.
template <typename Transfer>
static int32_t when_ready(int32_t fd, int16_t event, Transfer transfer) {
  for (;;) {
    int32_t result = uninterrupted(transfer);
    if (result != -EAGAIN) return result;
    // the transfer itself then tells what poll found: data, the end, or the failure
    Pollfd wanted = {fd, event, 0};
    int32_t ready = uninterrupted([&] { return sys_poll(&wanted, 1, -1); });
    if (is_error(ready)) return ready;
  }
}

static const struct {
  uint32_t format;
  DWORD file_type;
} FILE_TYPES[] = {
    {S_IFCHR, FILE_TYPE_CHAR},
    {S_IFIFO, FILE_TYPE_PIPE},
    {S_IFSOCK, FILE_TYPE_PIPE},
    {S_IFREG, FILE_TYPE_DISK},
};

// The text files of a program: read or written from start to end (FILE_FLAG_SEQUENTIAL_SCAN),
// with every Windows disposition. Where the debug reader's random access needs a regular
// file, such a file may be a FIFO, a terminal or /dev/stdout, as a Windows program opens a
// named pipe or CON: the open waits for the other end of a FIFO as ReadFile waits for data.
static const struct {
  DWORD disposition;
  int32_t flags;
} DISPOSITIONS[] = {
    {CREATE_NEW, O_CREAT | O_EXCL}, {CREATE_ALWAYS, O_CREAT | O_TRUNC}, {OPEN_EXISTING, 0},
    {OPEN_ALWAYS, O_CREAT},         {TRUNCATE_EXISTING, O_TRUNC},
};

// Gives the Windows code of a name that is not there: ERROR_PATH_NOT_FOUND when its directory
// is missing too, as Windows tells the two apart, ERROR_FILE_NOT_FOUND otherwise.
static DWORD missing_name_error(const char* name) {
  char directory[MAX_PATH + 1];
  int32_t last_slash = -1;
  int32_t i = 0;
  // the caller has bounded the name by MAX_PATH
  for (; name[i] != 0; ++i) {
    directory[i] = name[i];
    if (name[i] == '/') last_slash = i;
  }
  if (last_slash <= 0) return ERROR_FILE_NOT_FOUND;
  directory[last_slash] = 0;
  Stat64 status;
  int32_t result = uninterrupted([&] { return sys_stat64(directory, &status); });
  if (is_error(result) || (status.mode & S_IFMT) != S_IFDIR) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

static HANDLE open_sequential(const char* name, DWORD access, DWORD disposition) {
  int32_t flags = O_LARGEFILE | O_CLOEXEC | O_NOCTTY;
  if (access == GENERIC_READ) {
    flags |= O_RDONLY;
  } else if (access == GENERIC_WRITE) {
    flags |= O_WRONLY;
  } else if (access == (GENERIC_READ | GENERIC_WRITE)) {
    flags |= O_RDWR;
  } else {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool known = false;
  for (const auto& entry : DISPOSITIONS) {
    if (entry.disposition != disposition) continue;
    flags |= entry.flags;
    known = true;
  }
  if (!known) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int32_t fd = uninterrupted([&] { return sys_open(name, flags, 0666); });
  if (fd == -ENOENT) {
    set_last_error(missing_name_error(name));
    return INVALID_HANDLE_VALUE;
  }
  if (is_error(fd)) {
    fail_with(fd);
    return INVALID_HANDLE_VALUE;
  }
  Stat64 status;
  int32_t result = uninterrupted([&] { return sys_fstat64(fd, &status); });
  if (is_error(result) || (status.mode & S_IFMT) == S_IFDIR) {
    sys_close(fd);
    // Windows opens no directory as a file
    if (is_error(result)) {
      fail_with(result);
    } else {
      set_last_error(ERROR_ACCESS_DENIED);
    }
    return INVALID_HANDLE_VALUE;
  }
  // no slot of a file read in place: a stream's reads, writes and seeks go to the kernel, as a
  // pipe's do. Its type is kept, so that the caller's GetFileType costs no call
  for (const auto& entry : FILE_TYPES)
    if ((status.mode & S_IFMT) == entry.format && type_kept(fd)) kept_types[fd] = entry.file_type;
  // the last error of a success stays 0, where Windows says ERROR_ALREADY_EXISTS for a file
  // that CREATE_ALWAYS or OPEN_ALWAYS found: no caller asks
  set_last_error(0);
  return handle_of(fd);
}

extern "C" {

// The standard handles are the descriptors 0, 1 and 2, open or not; finding them takes no
// system call (the first call blocks SIGPIPE and SIGXFSZ).
HANDLE WINAPI GetStdHandle(DWORD which) {
  if (!write_signals_held) {
    write_signals_held = true;
    hold_write_signals();
  }
  if (which == STD_INPUT_HANDLE) return handle_of(0);
  if (which == STD_OUTPUT_HANDLE) return handle_of(1);
  if (which == STD_ERROR_HANDLE) return handle_of(2);
  set_last_error(ERROR_INVALID_HANDLE);
  return INVALID_HANDLE_VALUE;
}

DWORD WINAPI GetFileType(HANDLE handle) {
  int32_t fd = descriptor(handle);
  if (type_kept(fd) && kept_types[fd] != FILE_TYPE_UNKNOWN) return kept_types[fd];
  Stat64 status;
  int32_t result = uninterrupted([&] { return sys_fstat64(fd, &status); });
  if (is_error(result)) {
    fail_with(result);
    return FILE_TYPE_UNKNOWN;
  }
  for (const auto& entry : FILE_TYPES) {
    if ((status.mode & S_IFMT) != entry.format) continue;
    if (type_kept(fd)) kept_types[fd] = entry.file_type;
    return entry.file_type;
  }
  // a directory or a block device: unknown, and told from a failure by the cleared error
  set_last_error(0);
  return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* count_read, void*) {
  *count_read = 0;
  int32_t fd = descriptor(handle);
  OpenFile* file = opened_file(handle);
  int32_t result =
      file != nullptr
          ? uninterrupted([&] { return sys_pread64(fd, buffer, count, file->position); })
          : when_ready(fd, POLLIN, [&] { return sys_read(fd, buffer, count); });
  if (is_error(result)) return fail_with(result);
  if (file != nullptr) file->position += static_cast<uint32_t>(result);
  *count_read = static_cast<DWORD>(result);
  return 1;
}

// Takes every byte, as a write to a blocking Windows handle does: a pipe or terminal may take
// fewer than offered at a time. A failure after some bytes gives their count with it.
BOOL WINAPI WriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* count_written, void*) {
  *count_written = 0;
  int32_t fd = descriptor(handle);
  const uint8_t* next = static_cast<const uint8_t*>(bytes);
  DWORD left = count;
  do {
    int32_t result = when_ready(fd, POLLOUT, [&] { return sys_write(fd, next, left); });
    if (is_error(result)) return fail_with(result);
    // nothing taken of a request that is not empty: no progress to wait for, a short write
    if (result == 0) break;
    next += result;
    left -= static_cast<DWORD>(result);
    *count_written = count - left;
  } while (left > 0);
  return 1;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  int32_t fd = descriptor(handle);
  if (type_kept(fd)) kept_types[fd] = FILE_TYPE_UNKNOWN;
  OpenFile* file = opened_file(handle);
  if (file != nullptr) {
    file->handle = 0;
    --files_open;
  }
  int32_t result = sys_close(fd);
  // Linux releases the descriptor even when close is interrupted: a retry could close
  // a descriptor opened in the meantime
  if (result == -EINTR) return 1;
  if (is_error(result)) return fail_with(result);
  return 1;
}

// Linux names need no translation: a backslash is an ordinary character of a file name.
const char DIRECTORYSEPARATOR = '/';

// Opens existing regular files for reading, the way the debug reader opens files (the text
// files of a program go to open_sequential). Sharing
// has no Linux counterpart: every file is open to every other opener. The handle is never
// inherited: the run-time starts no process, and Windows hands an inheritable handle only to
// a process started to inherit it, where Linux would give it to any program executed.
HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD, SECURITY_ATTRIBUTES*,
                          DWORD disposition, DWORD attributes, HANDLE) {
  uint32_t length = 0;
  while (name[length] != 0) {
    if (++length > MAX_PATH) {
      set_last_error(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (access != GENERIC_READ || disposition != OPEN_EXISTING ||
      (attributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0)
    return open_sequential(name, access, disposition);
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and a device cannot hold
  // the open; O_NOCTTY: a terminal never becomes the controlling one. Reads of a regular file
  // never wait, so the flag may stay.
  int32_t flags = O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int32_t fd = uninterrupted([&] { return sys_open(name, flags); });
  if (is_error(fd)) {
    fail_with(fd);
    return INVALID_HANDLE_VALUE;
  }
  Stat64 status;
  int32_t result = uninterrupted([&] { return sys_fstat64(fd, &status); });
  uint32_t format = is_error(result) ? 0 : status.mode & S_IFMT;
  if (is_error(result) || format != S_IFREG) {
    sys_close(fd);
    if (is_error(result)) {
      fail_with(result);
    } else if (format == S_IFDIR) {
      set_last_error(ERROR_ACCESS_DENIED);  // as Windows refuses a directory
    } else {
      // a FIFO, a socket or a device: its reads may wait or never end
      set_last_error(ERROR_OPEN_FAILED);
    }
    return INVALID_HANDLE_VALUE;
  }
  OpenFile* file = slot_of(0);
  if (file == nullptr) {
    sys_close(fd);
    set_last_error(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  file->handle = handle_of(fd);
  ++files_open;
  file->position = 0;
  file->size = static_cast<uint64_t>(status.size_high) << 32 | status.size_low;
  if (type_kept(fd)) kept_types[fd] = FILE_TYPE_DISK;
  return file->handle;
}

// Gives the position distance bytes from the origin of method, or -1 when it would lie
// before the start (or beyond what a file offset can reach).
static int64_t moved_position(const OpenFile* file, uint64_t distance, DWORD method) {
  uint64_t origin = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? file->position : file->size;
  int64_t position = static_cast<int64_t>(origin + distance);
  return position < 0 ? -1 : position;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, LONG* distance_high, DWORD method) {
  // FILE_BEGIN, FILE_CURRENT and FILE_END are SEEK_SET, SEEK_CUR and SEEK_END
  if (method > FILE_END) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  uint32_t high = distance_high != nullptr ? static_cast<uint32_t>(*distance_high)
                  : distance < 0           ? 0xFFFFFFFFu
                                           : 0;
  uint32_t low = static_cast<uint32_t>(distance);
  uint64_t position = 0;
  OpenFile* file = opened_file(handle);
  int32_t result = 0;
  if (file != nullptr) {
    int64_t moved = moved_position(file, static_cast<uint64_t>(high) << 32 | low, method);
    if (moved < 0) {
      result = -EINVAL;
    } else {
      position = file->position = static_cast<uint64_t>(moved);
    }
  } else {
    result =
        uninterrupted([&] { return sys_llseek(descriptor(handle), high, low, &position, method); });
  }
  if (is_error(result)) {
    // with a valid origin, EINVAL means that the new position would lie before the start
    if (result == -EINVAL) {
      set_last_error(ERROR_NEGATIVE_SEEK);
    } else {
      fail_with(result);
    }
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high != nullptr) {
    *distance_high = static_cast<LONG>(position >> 32);
  } else if (position >= INVALID_SET_FILE_POINTER) {
    // the result cannot hold the position (which has moved all the same)
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // a low half of all ones is a success as well: the cleared error tells it from a failure
  set_last_error(0);
  return static_cast<DWORD>(position);
}

DWORD WINAPI GetFileSize(HANDLE handle, DWORD* size_high) {
  Stat64 status;
  OpenFile* file = opened_file(handle);
  if (file != nullptr) {
    status.size_low = static_cast<uint32_t>(file->size);
    status.size_high = static_cast<uint32_t>(file->size >> 32);
  } else {
    int32_t result = uninterrupted([&] { return sys_fstat64(descriptor(handle), &status); });
    if (is_error(result)) {
      fail_with(result);
      return INVALID_FILE_SIZE;
    }
  }
  if (size_high != nullptr) {
    *size_high = status.size_high;
  } else if (status.size_high != 0) {
    // the result cannot hold the size
    set_last_error(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_SIZE;
  }
  set_last_error(0);
  return status.size_low;
}

}  // extern "C"
