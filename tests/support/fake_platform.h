// The scripted platform of the unit tests: handles with a chosen file type, queued read
// results, writes that fail or come short, files held in memory, a log of every call,
// and "fail the Nth call" for sweeps. It defines the services of platform/platform.h.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace fake {

// Forgets every handle, queue, file, log entry and scripted failure, and sets the three
// standard handles to fresh handles: input a pipe, output and error pipes as well.
void reset();

// A new handle of the given GetFileType result (FILE_TYPE_CHAR, FILE_TYPE_PIPE, ...).
HANDLE add_handle(DWORD file_type);
// What GetStdHandle(which) gives from now on; any value, also 0 or INVALID_HANDLE_VALUE.
void set_std_handle(DWORD which, HANDLE handle);
HANDLE std_handle(DWORD which);

// Read results, taken one per ReadFile call on that handle, in order. A chunk longer than
// the count asked for is delivered in pieces, one per call. When the queue is empty a read
// delivers 0 bytes (end of input).
void queue_read(HANDLE handle, const std::string& bytes);
void queue_read_eof(HANDLE handle);                // one read that delivers 0 bytes
void queue_read_error(HANDLE handle, DWORD code);  // one read that fails with code

// Everything WriteFile has accepted on the handle, in order.
std::string written(HANDLE handle);
// Scripts the next WriteFile on the handle: fail with code, writing nothing; or accept only
// count bytes and succeed (a short write). Scripts are taken in order.
void queue_write_error(HANDLE handle, DWORD code);
void queue_short_write(HANDLE handle, DWORD count);
// Every WriteFile on the handle fails with code from now on (a device that is full).
void fail_all_writes(HANDLE handle, DWORD code);

// Files for CreateFileA, held in memory under their name; reads and seeks work on them.
// A file opened for writing is another: see written_to.
void add_file(const std::string& name, const std::string& bytes);
// The same without a copy: the bytes are shared with the caller, who may keep them across resets.
void add_file(const std::string& name, std::shared_ptr<const std::string> bytes);
// A file that opens as a disk file but is a device like /dev/zero (as Wine reaches it): its
// size is 0, and every read delivers as many zero bytes as it asks for.
void add_endless_file(const std::string& name);

// The n-th platform call from now (1 = the next one), of any service, fails with code as
// that service fails: ReadFile and WriteFile return FALSE with nothing moved, CreateFileA
// gives INVALID_HANDLE_VALUE, SetFilePointer INVALID_SET_FILE_POINTER. 0 turns it off.
void fail_call(int n, DWORD code);

struct Call {
  std::string_view service;  // "ReadFile", "WriteFile", "GetFileType", ... (a literal)
  HANDLE handle;             // the handle passed, 0 where the service takes none
  DWORD count;               // bytes asked for or offered, 0 where the service moves none
  bool ok;                   // the service succeeded
};
// Every service called since reset, in order.
const std::vector<Call>& calls();
// The number of calls of that service since reset.
int count_calls(std::string_view service);

// Runs body; returns the code given to ExitProcess, or -1 when body returned without
// ending the process. ExitProcess jumps back here: the run-time never returns from it.
int run_to_exit(const std::function<void()>& body);

// The filter that SetUnhandledExceptionFilter registered last (null when none).
LPTOP_LEVEL_EXCEPTION_FILTER registered_filter();

// What VirtualQuery and GetModuleFileNameA report: every address lies in one module loaded
// at base, whose file is file_name. Without a module VirtualQuery fails (gives 0).
void set_module(void* base, const std::string& file_name);
void clear_module();
// What GetCommandLineA gives.
void set_command_line(const std::string& command_line);
// A variable GetEnvironmentVariableA finds, by its exact name.
void set_environment_variable(const std::string& name, const std::string& value);

// Files opened for writing (GENERIC_WRITE) start empty as a disk file each; what WriteFile has
// put into the last one opened under the name.
std::string written_to(const std::string& name);

// Memory for ReadProcessMemory: by default it reads the own process for real; a read that
// touches an unreadable range fails whole with ERROR_PARTIAL_COPY.
void add_unreadable(const void* start, uint32_t size);

}  // namespace fake
