// The fake platform's console and file services: standard handles, scripted reads and
// writes, and read-only files held in memory, with the results Windows gives.
#include <string.h>

#include "tests/support/fake_state.h"

using namespace fake_state;

// what Windows gives for a service the handle does not support (a console, a pipe)
static const DWORD ERROR_INVALID_FUNCTION = 1;

extern "C" {

// The names the tests give are Windows names.
const char DIRECTORYSEPARATOR = '\\';

HANDLE WINAPI GetStdHandle(DWORD which) {
  if (injected()) {
    failed("GetStdHandle", 0, 0, state.fail_code);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = fake::std_handle(which);
  if (handle == INVALID_HANDLE_VALUE) {
    failed("GetStdHandle", 0, 0, ERROR_INVALID_HANDLE);
    return handle;
  }
  succeeded("GetStdHandle", 0, 0);
  return handle;
}

DWORD WINAPI GetFileType(HANDLE handle) {
  if (injected()) {
    failed("GetFileType", handle, 0, state.fail_code);
    return FILE_TYPE_UNKNOWN;
  }
  const Handle* h = find_open(handle);
  if (h == nullptr) {
    failed("GetFileType", handle, 0, ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // Windows clears the error, so that a true FILE_TYPE_UNKNOWN can be told from a failure
  state.last_error = 0;
  succeeded("GetFileType", handle, 0);
  return h->file_type;
}

BOOL WINAPI ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* count_read, void*) {
  *count_read = 0;
  if (injected()) return failed("ReadFile", handle, count, state.fail_code);
  Handle* h = find_open(handle);
  if (h == nullptr) return failed("ReadFile", handle, count, ERROR_INVALID_HANDLE);
  if (count == 0) return succeeded("ReadFile", handle, count);
  if (h->is_file && h->endless) {
    memset(buffer, 0, count);
    *count_read = count;
    return succeeded("ReadFile", handle, count);
  }
  if (h->is_file) {
    int64_t size = static_cast<int64_t>(h->file->size());
    int64_t available = h->position < size ? size - h->position : 0;
    DWORD n = available < count ? static_cast<DWORD>(available) : count;
    if (n > 0) memcpy(buffer, h->file->data() + h->position, n);
    h->position += n;
    *count_read = n;
    return succeeded("ReadFile", handle, count);
  }
  if (h->reads.empty()) return succeeded("ReadFile", handle, count);
  ReadScript& next = h->reads.front();
  if (next.fails) {
    DWORD code = next.code;
    h->reads.pop_front();
    return failed("ReadFile", handle, count, code);
  }
  DWORD n = next.bytes.size() < count ? static_cast<DWORD>(next.bytes.size()) : count;
  memcpy(buffer, next.bytes.data(), n);
  next.bytes.erase(0, n);
  if (next.bytes.empty()) h->reads.pop_front();
  *count_read = n;
  return succeeded("ReadFile", handle, count);
}

BOOL WINAPI WriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* count_written, void*) {
  *count_written = 0;
  if (injected()) return failed("WriteFile", handle, count, state.fail_code);
  Handle* h = find_open(handle);
  if (h == nullptr) return failed("WriteFile", handle, count, ERROR_INVALID_HANDLE);
  // the files held here are opened for reading only
  if (h->is_file) return failed("WriteFile", handle, count, ERROR_ACCESS_DENIED);
  if (h->all_writes_fail) return failed("WriteFile", handle, count, h->all_writes_code);
  DWORD n = count;
  if (!h->writes.empty()) {
    WriteScript next = h->writes.front();
    h->writes.pop_front();
    if (next.fails) return failed("WriteFile", handle, count, next.code);
    if (next.count < n) n = next.count;
  }
  h->written.append(static_cast<const char*>(bytes), n);
  *count_written = n;
  return succeeded("WriteFile", handle, count);
}

DWORD WINAPI GetLastError(void) {
  injected();  // counted like every call, though it cannot fail
  succeeded("GetLastError", 0, 0);
  return state.last_error;
}

void WINAPI SetLastError(DWORD code) {
  injected();  // counted like every call, though it cannot fail
  succeeded("SetLastError", 0, 0);
  state.last_error = code;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (injected()) return failed("CloseHandle", handle, 0, state.fail_code);
  Handle* h = find_open(handle);
  if (h == nullptr) return failed("CloseHandle", handle, 0, ERROR_INVALID_HANDLE);
  h->open = false;
  return succeeded("CloseHandle", handle, 0);
}

HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD, SECURITY_ATTRIBUTES*,
                          DWORD disposition, DWORD, HANDLE) {
  if (injected()) {
    failed("CreateFileA", 0, 0, state.fail_code);
    return INVALID_HANDLE_VALUE;
  }
  if (access == GENERIC_WRITE && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) {
    HANDLE handle = new_handle(FILE_TYPE_DISK);
    state.created[file_key(name)] = handle;
    succeeded("CreateFileA", 0, 0);
    return handle;
  }
  // the files held here can only be opened as they are, for reading
  if (access != GENERIC_READ || disposition != OPEN_EXISTING) {
    failed("CreateFileA", 0, 0, ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto file = state.files.find(file_key(name));
  if (file == state.files.end()) {
    failed("CreateFileA", 0, 0, ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = new_handle(FILE_TYPE_DISK);
  Handle& h = *find(handle);
  h.is_file = true;
  h.file = file->second;
  h.endless = state.endless_files.count(file->first) != 0;
  succeeded("CreateFileA", 0, 0);
  return handle;
}

// Gives the distance of a move: 32 bits signed alone, or 64 bits with the high half.
static int64_t distance_of(LONG distance, const LONG* distance_high) {
  if (distance_high == nullptr) return distance;
  uint64_t high = static_cast<uint32_t>(*distance_high);
  return static_cast<int64_t>(high << 32 | static_cast<uint32_t>(distance));
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, LONG* distance_high, DWORD method) {
  if (injected()) {
    failed("SetFilePointer", handle, 0, state.fail_code);
    return INVALID_SET_FILE_POINTER;
  }
  Handle* h = find_open(handle);
  DWORD code = 0;
  int64_t target = 0;
  if (h == nullptr) {
    code = ERROR_INVALID_HANDLE;
  } else if (!h->is_file) {
    code = ERROR_SEEK;  // only the files of CreateFileA have a position
  } else if (method > FILE_END) {
    code = ERROR_INVALID_PARAMETER;
  } else {
    int64_t origin = method == FILE_BEGIN     ? 0
                     : method == FILE_CURRENT ? h->position
                                              : static_cast<int64_t>(h->file->size());
    target = origin + distance_of(distance, distance_high);
    if (target < 0) {
      code = ERROR_NEGATIVE_SEEK;
    } else if (distance_high == nullptr && target >= INVALID_SET_FILE_POINTER) {
      code = ERROR_INVALID_PARAMETER;  // the new position would not fit the result
    }
  }
  if (code != 0) {
    failed("SetFilePointer", handle, 0, code);
    return INVALID_SET_FILE_POINTER;
  }
  h->position = target;
  if (distance_high != nullptr)
    *distance_high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  // a low half of all ones is a success as well: the cleared error tells it from a failure
  state.last_error = 0;
  succeeded("SetFilePointer", handle, 0);
  return static_cast<DWORD>(target);
}

DWORD WINAPI GetFileSize(HANDLE handle, DWORD* size_high) {
  if (injected()) {
    failed("GetFileSize", handle, 0, state.fail_code);
    return INVALID_FILE_SIZE;
  }
  Handle* h = find_open(handle);
  DWORD code = h == nullptr ? ERROR_INVALID_HANDLE : !h->is_file ? ERROR_INVALID_FUNCTION : 0;
  uint64_t size = code == 0 ? h->file->size() : 0;
  if (code == 0 && size_high == nullptr && size >> 32 != 0) code = ERROR_INVALID_PARAMETER;
  if (code != 0) {
    failed("GetFileSize", handle, 0, code);
    return INVALID_FILE_SIZE;
  }
  if (size_high != nullptr) *size_high = static_cast<DWORD>(size >> 32);
  state.last_error = 0;
  succeeded("GetFileSize", handle, 0);
  return static_cast<DWORD>(size);
}

}  // extern "C"
