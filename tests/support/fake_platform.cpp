// The scripting side of the fake platform: what the tests set up and look at, and the
// bookkeeping every fake service shares (handles, the call log, injected failures).
#include "tests/support/fake_platform.h"

#include <stdexcept>

#include "tests/support/fake_state.h"

namespace fake_state {

State state;
// Filled by run_to_exit and jumped to by ExitProcess. It is valid only while exit_jump_set is
// true, because the frame that filled it must still be running.
jmp_buf exit_jump;
bool exit_jump_set = false;
int exit_code = 0;

// Handles are never reused, not even across reset, so a handle kept from an earlier test
// is unknown and fails instead of reaching another test's stream.
static HANDLE next_handle = 0x100;

// The record's index follows from the handle's value, so both must grow together: with
// first_handle 0x100 the third handle is 0x108, and (0x108 - 0x100) / 4 gives index 2.
HANDLE new_handle(DWORD file_type) {
  HANDLE handle = next_handle;
  next_handle += 4;
  state.handles.emplace_back();
  state.handles.back().file_type = file_type;
  return handle;
}

// Finds closed handles too, so that a test can still look at what was written after CloseHandle;
// the services use find_open.
Handle* find(HANDLE handle) {
  // The comparison comes first to keep the subtraction from going below zero. The remainder
  // rejects values between two handles, such as 0x106.
  if (handle < state.first_handle || (handle - state.first_handle) % 4 != 0) return nullptr;
  size_t index = (handle - state.first_handle) / 4;
  return index < state.handles.size() ? &state.handles[index] : nullptr;
}

Handle* find_open(HANDLE handle) {
  Handle* h = find(handle);
  return h != nullptr && h->open ? h : nullptr;
}

// Makes "a/b.txt" and "a\b.txt" the same file. Letter case still counts.
std::string file_key(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c == '/') c = '\\';
  return key;
}

// A service calls this once per call, or the count would shift. From 3, two calls give false and
// the third reaches 0 and gives true; at 0 it stays off.
bool injected() {
  if (state.fail_countdown == 0) return false;
  return --state.fail_countdown == 0;
}

void log(const char* service, HANDLE handle, DWORD count, bool ok) {
  state.calls.push_back(fake::Call{service, handle, count, ok});
}

BOOL failed(const char* service, HANDLE handle, DWORD count, DWORD code) {
  log(service, handle, count, false);
  state.last_error = code;
  return kFalse;
}

// Leaves last_error as it was; a service that clears it on success does so itself.
BOOL succeeded(const char* service, HANDLE handle, DWORD count) {
  log(service, handle, count, true);
  return kTrue;
}

}  // namespace fake_state

namespace fake {

using namespace fake_state;

// The record of a handle that a test scripts; scripting an unknown handle is the test's mistake.
static Handle& scripted(HANDLE handle) {
  Handle* h = find(handle);
  if (h == nullptr) throw std::logic_error("fake platform: no handle " + std::to_string(handle));
  return *h;
}

void reset() {
  // every member back to what State() holds, the vectors keeping their room
  state.first_handle = next_handle;
  state.handles.clear();
  state.files.clear();
  state.endless_files.clear();
  state.calls.clear();
  state.fail_countdown = 0;
  state.fail_code = 0;
  state.last_error = 0;
  state.filter = nullptr;
  clear_module();
  state.command_line = "divisione";
  state.environment.clear();
  state.created.clear();
  state.unreadable.clear();
  // These come after first_handle is moved and the records are cleared, so they take indexes 0 to
  // 2.
  state.std_input = new_handle(FILE_TYPE_PIPE);
  state.std_output = new_handle(FILE_TYPE_PIPE);
  state.std_error = new_handle(FILE_TYPE_PIPE);
}

HANDLE add_handle(DWORD file_type) { return new_handle(file_type); }

void set_std_handle(DWORD which, HANDLE handle) {
  if (which == STD_INPUT_HANDLE) {
    state.std_input = handle;
  } else if (which == STD_OUTPUT_HANDLE) {
    state.std_output = handle;
  } else if (which == STD_ERROR_HANDLE) {
    state.std_error = handle;
  } else {
    throw std::logic_error("fake platform: no standard handle " + std::to_string(which));
  }
}

HANDLE std_handle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return state.std_input;
  if (which == STD_OUTPUT_HANDLE) return state.std_output;
  if (which == STD_ERROR_HANDLE) return state.std_error;
  return INVALID_HANDLE_VALUE;
}

void queue_read(HANDLE handle, const std::string& bytes) {
  scripted(handle).reads.push_back(ReadScript{false, 0, bytes});
}

// ReadFile copies nothing from the empty chunk and then drops it, so a chunk queued behind it is
// delivered by the next read.
void queue_read_eof(HANDLE handle) { queue_read(handle, std::string()); }

void queue_read_error(HANDLE handle, DWORD code) {
  scripted(handle).reads.push_back(ReadScript{true, code, std::string()});
}

std::string written(HANDLE handle) {
  const Handle* h = find(handle);
  return h == nullptr ? std::string() : h->written;
}

void queue_write_error(HANDLE handle, DWORD code) {
  scripted(handle).writes.push_back(WriteScript{true, code, 0});
}

// A count above what is offered has no effect: 10 for a write of 4 bytes accepts all 4, and the
// script is used up.
void queue_short_write(HANDLE handle, DWORD count) {
  scripted(handle).writes.push_back(WriteScript{false, 0, count});
}

// WriteFile checks this before its queue, so scripts already queued are not consumed.
void fail_all_writes(HANDLE handle, DWORD code) {
  Handle& h = scripted(handle);
  h.all_writes_fail = true;
  h.all_writes_code = code;
}

void add_file(const std::string& name, const std::string& bytes) {
  add_file(name, std::make_shared<const std::string>(bytes));
}

void add_file(const std::string& name, std::shared_ptr<const std::string> bytes) {
  state.files[file_key(name)] = std::move(bytes);
  // The name may have been endless before; left in the set, it would go on delivering zero bytes.
  state.endless_files.erase(file_key(name));
}

void add_endless_file(const std::string& name) {
  state.files[file_key(name)] = std::make_shared<const std::string>();
  state.endless_files.insert(file_key(name));
}

void fail_call(int n, DWORD code) {
  state.fail_countdown = n;
  state.fail_code = code;
}

// Refers to the live log, which grows with further calls and is emptied by reset.
const std::vector<Call>& calls() { return state.calls; }

int count_calls(std::string_view service) {
  int n = 0;
  for (const Call& call : state.calls)
    if (call.service == service) ++n;
  return n;
}

int run_to_exit(const std::function<void()>& body) {
  // Passed a second time when ExitProcess jumps back. The code travels in exit_code because
  // longjmp turns a value of 0 into 1.
  if (setjmp(exit_jump) != 0) {
    exit_jump_set = false;
    return exit_code;
  }
  exit_jump_set = true;
  body();
  // From here an ExitProcess aborts with a message instead of jumping into a frame that has
  // returned. With one buffer and one flag, calls must not be nested.
  exit_jump_set = false;
  return -1;
}

LPTOP_LEVEL_EXCEPTION_FILTER registered_filter() { return state.filter; }

void set_module(void* base, const std::string& file_name) {
  state.has_module = true;
  state.module_base = base;
  state.module_file = file_name;
}

// GetModuleHandleA still succeeds after this, with the default image base.
void clear_module() {
  state.has_module = false;
  state.module_base = nullptr;
  state.module_file.clear();
}

void set_command_line(const std::string& command_line) { state.command_line = command_line; }

void set_environment_variable(const std::string& name, const std::string& value) {
  state.environment[name] = value;
}

std::string written_to(const std::string& name) {
  auto created = state.created.find(file_key(name));
  return created == state.created.end() ? std::string() : written(created->second);
}

// The end is exclusive: with 16 bytes at 0x1000, a read of 4 bytes at 0x100E fails and one at
// 0x1010 does not touch the range.
void add_unreadable(const void* start, uint32_t size) {
  state.unreadable.push_back(Range{reinterpret_cast<uintptr_t>(start), size});
}

}  // namespace fake
