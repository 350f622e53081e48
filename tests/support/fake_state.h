// The inside of the scripted platform: what its handles, files, log and scripts hold, shared by
// the scripting side (fake_platform.cpp) and the services (fake_handles.cpp, fake_process.cpp).
#pragma once

#include <setjmp.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace fake_state {

const BOOL kTrue = 1;
const BOOL kFalse = 0;

// One scripted ReadFile result.
struct ReadScript {
  bool fails;
  DWORD code;
  std::string bytes;  // what is still to be delivered
};

// One scripted WriteFile result: a failure with code, or a short write of count bytes.
struct WriteScript {
  bool fails;
  DWORD code;
  DWORD count;
};

struct Handle {
  DWORD file_type = FILE_TYPE_UNKNOWN;
  bool open = true;  // a closed handle is kept, so that written() still tells what reached it
  // lists, not deques: an empty list allocates nothing, and most handles are never scripted
  std::list<ReadScript> reads;
  std::list<WriteScript> writes;
  std::string written;
  bool all_writes_fail = false;
  DWORD all_writes_code = 0;
  // a file opened by CreateFileA: reads come from its bytes, at its own position
  bool is_file = false;
  std::shared_ptr<const std::string> file;  // shared with the name it was opened under
  int64_t position = 0;
  bool endless = false;  // a device file: no size, and every read delivers all it asks for
};

struct Range {
  uintptr_t start;
  uintptr_t size;
};

// Handles are numbered from first_handle in steps of 4 in the order made, so that the record
// of one is found by its number. reset keeps the containers' room: a fuzzer resets per input.
struct State {
  HANDLE first_handle = 0;
  std::vector<Handle> handles;
  HANDLE std_input = 0, std_output = 0, std_error = 0;
  std::map<std::string, std::shared_ptr<const std::string>> files;  // by file_key of the name
  std::set<std::string> endless_files;                              // by file_key of the name
  std::vector<fake::Call> calls;
  int fail_countdown = 0;  // the scripted failure falls on the call that brings it to 0
  DWORD fail_code = 0;
  DWORD last_error = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
  bool has_module = false;
  void* module_base = nullptr;
  std::string module_file;
  std::string command_line = "divisione";
  std::map<std::string, std::string> environment;
  std::map<std::string, HANDLE> created;  // by file_key: the handle a write open made last
  std::vector<Range> unreadable;
};

extern State state;

// Where ExitProcess jumps back to, while fake::run_to_exit runs.
extern jmp_buf exit_jump;
extern bool exit_jump_set;
extern int exit_code;

HANDLE new_handle(DWORD file_type);
// Gives the record of handle, or null when the handle is unknown (made before the last reset).
Handle* find(HANDLE handle);
// Gives the live record of handle, or null when the handle is unknown or closed.
Handle* find_open(HANDLE handle);
// The name a file is held under: Windows takes '/' and '\' alike.
std::string file_key(const std::string& name);

// Gives true when this call is the one fail_call chose; every call but ExitProcess counts.
bool injected();
void log(const char* service, HANDLE handle, DWORD count, bool ok);
// Logs a failed call and leaves code for GetLastError; gives FALSE for the service to return.
BOOL failed(const char* service, HANDLE handle, DWORD count, DWORD code);
// Logs a call that succeeded; gives TRUE.
BOOL succeeded(const char* service, HANDLE handle, DWORD count);

}  // namespace fake_state
