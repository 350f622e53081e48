// Linux i386 stand-in for the Windows process services: start-up information, the one
// module (the static image), reads of the own memory, and the exit.
#include "platform/linux_i386/errors.h"
#include "platform/linux_i386/names.h"
#include "platform/linux_i386/syscall.h"
#include "platform/platform.h"

using namespace linux_i386;

// Defined by GNU ld: the first byte of the image (its ELF header) and the end of its data.
extern "C" char __executable_start[];
extern "C" char _end[];

static const HANDLE CURRENT_PROCESS = 0xFFFFFFFFu;  // the pseudo-handle Windows gives
static const uintptr_t PAGE_SIZE = 0x1000;
static const DWORD MEM_COMMIT = 0x1000;
static const DWORD PAGE_EXECUTE_WRITECOPY = 0x80;

// The program's file, found when first asked for: the file that runs does not change while it
// runs. A name that fills the buffer may go on beyond it. Every report writes its first bytes:
// sections.ld places it right behind the small data of the fault path, in their last page.
__attribute__((section(".bss.fault.name"))) static char executable_name[4096];
static int32_t executable_name_length = -1;

static HANDLE module_handle() {
  return static_cast<HANDLE>(reinterpret_cast<uintptr_t>(__executable_start));
}

// The name execve was given, made a full one with the current directory where it is relative
// (the program never changes its directory), as Windows names the file a module was loaded
// from. It costs one or two system calls, where /proc/self/exe costs some 20 µs in a new
// process. Gives its length, or -1 when the kernel gave no name, it does not fit, or it names
// a symbolic link: the debug file lies beside the program's own file, not beside a link to it.
static int32_t name_started_under() {
  const char* start_name = linux_i386_start_name;
  if (start_name == nullptr || start_name[0] == 0) return -1;
  int32_t got = start_name[0] != '/' ? sys_getcwd(executable_name, sizeof executable_name) : 0;
  int32_t length = full_start_name(executable_name, sizeof executable_name, got, start_name);
  if (length < 0) return -1;
  Stat64 status;
  int32_t result = uninterrupted([&] { return sys_lstat64(executable_name, &status); });
  if (is_error(result) || (status.mode & S_IFMT) == S_IFLNK) return -1;
  return length;
}

extern "C" {

void WINAPI GetStartupInfoA(STARTUPINFOA* info) {
  __builtin_memset(info, 0, sizeof *info);
  info->cb = sizeof *info;
}

HANDLE WINAPI GetModuleHandleA(const char* name) {
  if (name == nullptr) return module_handle();
  set_last_error(ERROR_MOD_NOT_FOUND);
  return 0;
}

// The program is one static image, mapped from its ELF header to the end of its data;
// no other address belongs to a module. The image is described as one region.
SIZE_T WINAPI VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size) {
  if (size < sizeof *info) {
    set_last_error(ERROR_BAD_LENGTH);
    return 0;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t start = reinterpret_cast<uintptr_t>(__executable_start);
  uintptr_t end = reinterpret_cast<uintptr_t>(_end);
  if (at < start || at >= end) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uintptr_t page = at & ~(PAGE_SIZE - 1);
  info->BaseAddress = reinterpret_cast<void*>(page);
  info->AllocationBase = __executable_start;
  info->AllocationProtect = PAGE_EXECUTE_WRITECOPY;
  info->RegionSize = ((end + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1)) - page;
  info->State = MEM_COMMIT;
  info->Protect = PAGE_EXECUTE_WRITECOPY;
  info->Type = MEM_IMAGE;
  return sizeof *info;
}

// Gives the length of the name; a name cut to fit the buffer gives size, as Windows does.
DWORD WINAPI GetModuleFileNameA(HANDLE module, char* name, DWORD size) {
  if (module != 0 && module != module_handle()) {
    set_last_error(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    set_last_error(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (executable_name_length < 0) {
    int32_t length = name_started_under();
    if (length < 0)
      length = uninterrupted(
          [&] { return sys_readlink("/proc/self/exe", executable_name, sizeof executable_name); });
    if (is_error(length)) {
      name[0] = 0;
      fail_with(length);
      return 0;
    }
    executable_name_length = length;
  }
  // readlink adds no NUL and says nothing of what did not fit
  DWORD length = static_cast<DWORD>(executable_name_length);
  if (length < size && length < sizeof executable_name) {
    __builtin_memcpy(name, executable_name, length);
    name[length] = 0;
    return length;
  }
  DWORD kept = length < size - 1 ? length : size - 1;
  __builtin_memcpy(name, executable_name, kept);
  name[kept] = 0;
  set_last_error(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

HANDLE WINAPI GetCurrentProcess(void) { return CURRENT_PROCESS; }

// The kernel copies, so an unmapped address is a failure here, never a fault.
BOOL WINAPI ReadProcessMemory(HANDLE process, const void* address, void* buffer, SIZE_T size,
                              SIZE_T* size_read) {
  if (size_read != nullptr) *size_read = 0;
  if (process != CURRENT_PROCESS) {
    set_last_error(ERROR_INVALID_HANDLE);
    return 0;
  }
  Iovec local = {buffer, size};
  Iovec remote = {const_cast<void*>(address), size};
  // the run-time starts no process, so its own number never changes
  static int32_t own_pid = 0;
  if (own_pid == 0) own_pid = sys_getpid();
  int32_t result = uninterrupted([&] { return sys_process_vm_readv(own_pid, &local, &remote); });
  if (result == -EFAULT) result = 0;  // the range begins in unmapped memory
  if (is_error(result)) return fail_with(result);
  if (size_read != nullptr) *size_read = static_cast<SIZE_T>(result);
  if (static_cast<SIZE_T>(result) < size) {
    set_last_error(ERROR_PARTIAL_COPY);
    return 0;
  }
  return 1;
}

void WINAPI ExitProcess(UINT exit_code) { sys_exit_group(exit_code); }

}  // extern "C"
