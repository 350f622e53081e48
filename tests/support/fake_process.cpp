// The fake platform's process services: start-up information, the module and its file,
// the command line, reads of the own memory, the exception filter and the end of the process.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tests/support/fake_state.h"

using namespace fake_state;

static const DWORD ERROR_BAD_LENGTH = 24;
static const DWORD ERROR_INSUFFICIENT_BUFFER = 122;
static const DWORD ERROR_MOD_NOT_FOUND = 126;

static const HANDLE PROCESS_PSEUDO_HANDLE = 0xFFFFFFFFu;  // what Windows gives for the own process
static const uintptr_t DEFAULT_IMAGE_BASE = 0x00400000u;
static const uintptr_t PAGE_SIZE = 0x1000;

static bool overlaps_unreadable(uintptr_t start, uintptr_t size) {
  for (const Range& r : state.unreadable)
    if (start < r.start + r.size && r.start < start + size) return true;
  return false;
}

extern "C" {

void WINAPI GetStartupInfoA(STARTUPINFOA* info) {
  injected();  // counted like every call, though it cannot fail
  memset(info, 0, sizeof *info);
  info->cb = sizeof *info;
  succeeded("GetStartupInfoA", 0, 0);
}

HANDLE WINAPI GetModuleHandleA(const char* name) {
  if (injected()) {
    failed("GetModuleHandleA", 0, 0, state.fail_code);
    return 0;
  }
  if (name != nullptr) {
    failed("GetModuleHandleA", 0, 0, ERROR_MOD_NOT_FOUND);
    return 0;
  }
  succeeded("GetModuleHandleA", 0, 0);
  if (!state.has_module) return static_cast<HANDLE>(DEFAULT_IMAGE_BASE);
  return static_cast<HANDLE>(reinterpret_cast<uintptr_t>(state.module_base));
}

char* WINAPI GetCommandLineA(void) {
  injected();  // counted like every call, though it cannot fail
  succeeded("GetCommandLineA", 0, 0);
  return &state.command_line[0];
}

DWORD WINAPI GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  if (injected()) return failed("GetEnvironmentVariableA", 0, 0, state.fail_code);
  auto variable = state.environment.find(name);
  if (variable == state.environment.end())
    return failed("GetEnvironmentVariableA", 0, 0, ERROR_ENVVAR_NOT_FOUND);
  succeeded("GetEnvironmentVariableA", 0, 0);
  DWORD length = static_cast<DWORD>(variable->second.size());
  if (length >= size) return length + 1;
  memcpy(buffer, variable->second.data(), length);
  buffer[length] = 0;
  return length;
}

SIZE_T WINAPI VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size) {
  if (injected()) {
    failed("VirtualQuery", 0, 0, state.fail_code);
    return 0;
  }
  if (size < sizeof *info) {
    failed("VirtualQuery", 0, 0, ERROR_BAD_LENGTH);
    return 0;
  }
  if (!state.has_module) {
    failed("VirtualQuery", 0, 0, ERROR_INVALID_PARAMETER);
    return 0;
  }
  memset(info, 0, sizeof *info);
  info->BaseAddress =
      reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(PAGE_SIZE - 1));
  info->AllocationBase = state.module_base;
  info->AllocationProtect = 0x80;  // PAGE_EXECUTE_WRITECOPY, as for an image
  info->RegionSize = PAGE_SIZE;
  info->State = 0x1000;    // MEM_COMMIT
  info->Protect = 0x20;    // PAGE_EXECUTE_READ
  info->Type = 0x1000000;  // MEM_IMAGE
  succeeded("VirtualQuery", 0, 0);
  return sizeof *info;
}

DWORD WINAPI GetModuleFileNameA(HANDLE module, char* name, DWORD size) {
  if (injected()) {
    failed("GetModuleFileNameA", module, 0, state.fail_code);
    return 0;
  }
  HANDLE own = static_cast<HANDLE>(reinterpret_cast<uintptr_t>(state.module_base));
  if (!state.has_module || (module != 0 && module != own)) {
    failed("GetModuleFileNameA", module, 0, ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    failed("GetModuleFileNameA", module, 0, ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string& file = state.module_file;
  if (file.size() < size) {
    memcpy(name, file.c_str(), file.size() + 1);
    succeeded("GetModuleFileNameA", module, 0);
    return static_cast<DWORD>(file.size());
  }
  // as Windows does: cut to fit with its NUL, the full size returned, and an error set
  memcpy(name, file.data(), size - 1);
  name[size - 1] = 0;
  succeeded("GetModuleFileNameA", module, 0);
  state.last_error = ERROR_INSUFFICIENT_BUFFER;
  return size;
}

HANDLE WINAPI GetCurrentProcess(void) {
  injected();  // counted like every call, though it cannot fail
  succeeded("GetCurrentProcess", 0, 0);
  return PROCESS_PSEUDO_HANDLE;
}

BOOL WINAPI ReadProcessMemory(HANDLE process, const void* address, void* buffer, SIZE_T size,
                              SIZE_T* size_read) {
  if (size_read != nullptr) *size_read = 0;
  if (injected()) return failed("ReadProcessMemory", process, size, state.fail_code);
  if (process != PROCESS_PSEUDO_HANDLE)
    return failed("ReadProcessMemory", process, size, ERROR_INVALID_HANDLE);
  if (overlaps_unreadable(reinterpret_cast<uintptr_t>(address), size))
    return failed("ReadProcessMemory", process, size, ERROR_PARTIAL_COPY);
  // the kernel copies, so an unmapped address fails here instead of faulting the tests
  iovec local = {buffer, size};
  iovec remote = {const_cast<void*>(address), size};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(size))
    return failed("ReadProcessMemory", process, size, ERROR_PARTIAL_COPY);
  if (size_read != nullptr) *size_read = size;
  return succeeded("ReadProcessMemory", process, size);
}

void WINAPI ExitProcess(UINT code) {
  log("ExitProcess", 0, 0, true);
  if (!exit_jump_set) {
    fprintf(stderr, "fake platform: ExitProcess(%u) outside fake::run_to_exit\n", code);
    abort();
  }
  exit_code = static_cast<int>(code);
  longjmp(exit_jump, 1);
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  injected();  // counted like every call, though it cannot fail
  succeeded("SetUnhandledExceptionFilter", 0, 0);
  LPTOP_LEVEL_EXCEPTION_FILTER previous = state.filter;
  state.filter = filter;
  return previous;
}

}  // extern "C"
