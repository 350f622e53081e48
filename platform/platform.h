// The operating-system services the run-time calls, by their Windows names, argument
// orders and meanings, with the few Windows types they pass. The build links one
// implementation: kernel32 itself, the Linux i386 stand-in, or the scripted fake of the tests.
#pragma once

#include <stdint.h>

// Every implementation, stand-ins included, keeps the Windows calling convention.
#define WINAPI __attribute__((stdcall))

// Zero-filled data that only the fault path uses: FAULT_PATH_DATA for the small, which every
// report touches, FAULT_PATH_BUFFER for large buffers that a report touches in part or not at
// all. The Linux program places the plain .bss that a normal run touches first, the small
// fault-path data next, the buffers last, so that a run faults in fewer pages
// (platform/linux_i386/sections.ld).
#define FAULT_PATH_DATA __attribute__((section(".bss.fault")))
#define FAULT_PATH_BUFFER __attribute__((section(".bss.fault.buffer")))

extern "C" {

typedef uint32_t HANDLE;  // 32-bit handle; never a pointer the run-time looks through
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef uint32_t SIZE_T;

// GetStdHandle
const DWORD STD_INPUT_HANDLE = (DWORD)-10;
const DWORD STD_OUTPUT_HANDLE = (DWORD)-11;
const DWORD STD_ERROR_HANDLE = (DWORD)-12;
const HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

// GetFileType
const DWORD FILE_TYPE_UNKNOWN = 0;
const DWORD FILE_TYPE_DISK = 1;
const DWORD FILE_TYPE_CHAR = 2;
const DWORD FILE_TYPE_PIPE = 3;

// Error codes the run-time or the stand-in name
const DWORD ERROR_FILE_NOT_FOUND = 2;
const DWORD ERROR_PATH_NOT_FOUND = 3;
const DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
const DWORD ERROR_ACCESS_DENIED = 5;
const DWORD ERROR_INVALID_HANDLE = 6;
const DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
const DWORD ERROR_INVALID_DATA = 13;
const DWORD ERROR_WRITE_PROTECT = 19;
const DWORD ERROR_NOT_READY = 21;
const DWORD ERROR_SEEK = 25;
const DWORD ERROR_READ_FAULT = 30;
const DWORD ERROR_GEN_FAILURE = 31;
const DWORD ERROR_SHARING_VIOLATION = 32;
const DWORD ERROR_FILE_EXISTS = 80;
const DWORD ERROR_INVALID_PARAMETER = 87;
const DWORD ERROR_BROKEN_PIPE = 109;
const DWORD ERROR_DISK_FULL = 112;
const DWORD ERROR_NEGATIVE_SEEK = 131;
const DWORD ERROR_DIR_NOT_EMPTY = 145;
const DWORD ERROR_ALREADY_EXISTS = 183;
const DWORD ERROR_ENVVAR_NOT_FOUND = 203;
const DWORD ERROR_FILENAME_EXCED_RANGE = 206;
const DWORD ERROR_NO_DATA = 232;             // the reading end of a pipe is closed
const DWORD ERROR_PIPE_NOT_CONNECTED = 233;  // the same, as Wine reports it
const DWORD ERROR_PARTIAL_COPY = 299;
const DWORD ERROR_NOACCESS = 998;

// CreateFileA
const DWORD GENERIC_READ = 0x80000000u;
const DWORD GENERIC_WRITE = 0x40000000u;
const DWORD FILE_SHARE_READ = 1;
const DWORD FILE_SHARE_WRITE = 2;
const DWORD CREATE_NEW = 1;
const DWORD CREATE_ALWAYS = 2;
const DWORD OPEN_EXISTING = 3;
const DWORD OPEN_ALWAYS = 4;
const DWORD TRUNCATE_EXISTING = 5;
const DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
const DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;  // read or written from start to end

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// SetFilePointer
const DWORD FILE_BEGIN = 0;
const DWORD FILE_CURRENT = 1;
const DWORD FILE_END = 2;
const DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// GetFileSize: all ones is also the low half of a valid size; only the error code tells
const DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// VirtualQuery
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
const DWORD MEM_IMAGE = 0x1000000;  // Type: the pages of a loaded executable image

// GetStartupInfoA
struct STARTUPINFOA {
  DWORD cb;
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  uint16_t wShowWindow;
  uint16_t cbReserved2;
  uint8_t* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};

// Structured exceptions: the x86 layout Windows hands to an unhandled-exception filter.
const DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  uint32_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct FLOATING_SAVE_AREA {
  DWORD ControlWord, StatusWord, TagWord, ErrorOffset, ErrorSelector, DataOffset, DataSelector;
  uint8_t RegisterArea[80];
  DWORD Cr0NpxState;
};

struct CONTEXT {
  DWORD ContextFlags;
  DWORD Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  FLOATING_SAVE_AREA FloatSave;
  DWORD SegGs, SegFs, SegEs, SegDs;
  DWORD Edi, Esi, Ebx, Edx, Ecx, Eax;
  DWORD Ebp, Eip, SegCs, EFlags, Esp, SegSs;
  uint8_t ExtendedRegisters[512];
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};

const LONG EXCEPTION_EXECUTE_HANDLER = 1;
const LONG EXCEPTION_CONTINUE_SEARCH = 0;
const LONG EXCEPTION_CONTINUE_EXECUTION = -1;

typedef LONG(WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* pointers);

// The separator that a file name given to CreateFileA has between its directories: every
// slash of a name becomes this one before the name is opened.
extern const char DIRECTORYSEPARATOR;

// Console and file handles
HANDLE WINAPI GetStdHandle(DWORD which);
DWORD WINAPI GetFileType(HANDLE handle);
BOOL WINAPI ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* count_read, void* overlapped);
BOOL WINAPI WriteFile(HANDLE handle, const void* bytes, DWORD count, DWORD* count_written,
                      void* overlapped);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
BOOL WINAPI CloseHandle(HANDLE handle);
HANDLE WINAPI CreateFileA(const char* name, DWORD access, DWORD share,
                          SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                          HANDLE template_file);
DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, LONG* distance_high, DWORD method);
DWORD WINAPI GetFileSize(HANDLE handle, DWORD* size_high);

// Process and modules
void WINAPI GetStartupInfoA(STARTUPINFOA* info);
HANDLE WINAPI GetModuleHandleA(const char* name);
char* WINAPI GetCommandLineA(void);
DWORD WINAPI GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
SIZE_T WINAPI VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size);
DWORD WINAPI GetModuleFileNameA(HANDLE module, char* name, DWORD size);
HANDLE WINAPI GetCurrentProcess(void);
BOOL WINAPI ReadProcessMemory(HANDLE process, const void* address, void* buffer, SIZE_T size,
                              SIZE_T* size_read);
__attribute__((noreturn)) void WINAPI ExitProcess(UINT exit_code);

// Exceptions
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

}  // extern "C"
