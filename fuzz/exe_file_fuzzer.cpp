// Fuzzes the executable readers and the stabs lookup: arbitrary bytes as the program's own
// file, looked up at a few addresses; every lookup must end and stay within its buffers.
//
// Input layout: the program's file; optionally followed by DEBUG_MARK and the bytes of a
// separate debug file, which lies beside the program. Wherever the program's file holds the
// debug file's name with its NUL, the CRC-32 field after it is filled in, so that a debug link
// can be accepted at all.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "diagnostics/lineinfo.h"
#include "core/system.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"

namespace {

const char PROGRAM_FILE[] = "/opt/divisione/divisione";
const char DEBUG_NAME[] = "divisione.dbg";
const char DEBUG_FILE[] = "/opt/divisione/divisione.dbg";
const std::string DEBUG_MARK = "\n--debug file--\n";
void* const LOAD_ADDRESS = reinterpret_cast<void*>(0x08048000u);

uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

void link_debug_file(std::string& program, const std::string& debug) {
  const std::string name(DEBUG_NAME, sizeof DEBUG_NAME);  // with its NUL
  uint32_t crc = crc32_of(debug);
  for (size_t at = program.find(name); at != std::string::npos; at = program.find(name, at + 1)) {
    size_t field = at + ((name.size() + 3) & ~size_t(3));
    if (field + 4 > program.size()) break;
    for (int i = 0; i < 4; ++i) program[field + i] = static_cast<char>(crc >> (8 * i));
  }
}

[[noreturn]] void fault(const char* what, uint32_t address) {
  fprintf(stderr, "exe file: %s (address %08X)\n", what, address);
  abort();
}

std::string text_of(const SHORTSTRING& s) { return std::string(s.text, s.len); }

// The backtrace line from the parts of a lookup, composed from its rules.
std::string expected_line(uint32_t address, const std::string& func, const std::string& source,
                          int32_t line) {
  char digits[9];
  snprintf(digits, sizeof digits, "%08X", address);
  std::string text = std::string("  $") + digits;
  if (!func.empty()) text += "  " + func;
  if (!source.empty()) {
    if (!func.empty()) text += ", ";
    if (line != 0) text += " line " + std::to_string(line);
    text += " of " + source;
  }
  return text.substr(0, 255);
}

std::string program_bytes, debug_bytes;

// A run-time with no error, the hook installed, nothing of an earlier lookup left, and the
// two files in place.
void fresh_state() {
  runtime_state::reset();
  __builtin_memset(&E, 0, sizeof E);
  STABERR = false;
  LINEINFO_INIT();
  fake::add_file(PROGRAM_FILE, program_bytes);
  if (!debug_bytes.empty()) fake::add_file(DEBUG_FILE, debug_bytes);
  fake::set_module(LOAD_ADDRESS, PROGRAM_FILE);
}

// A lookup ends normally, or in a run-time error of the file operations: a short read, or the
// read fault that check_report makes a platform call fail with (ERROR_READ_FAULT gives 161).
void check_exit(int code, uint32_t address) {
  if (code != -1 && code != 100 && code != 161)
    fault(("ended with exit code " + std::to_string(code)).c_str(), address);
}

struct Lookup {
  bool opened;
  std::string func, source;
  int32_t line;
};
Lookup last;

uint32_t wanted;
SHORTSTRING line_text;

void lookup() {
  SHORTSTRING func, source;
  int32_t line = -1;
  last.opened = GETLINEINFO(wanted, &func, &source, &line);
  last.func = text_of(func);
  last.source = text_of(source);
  last.line = line;
}

void backtrace_line() { BACKTRACESTRFUNC(reinterpret_cast<void*>(wanted), &line_text); }

// A run-time error inside a lookup ends in a report whose stack dump walks the frames: called
// as the entry calls the body, the chain ends here.
int run(void (*body)()) {
  static void (*current)();
  current = body;
  return fake::run_to_exit([] { runtime_state::call_as_body(current); });
}

void check_lookup(uint32_t address) {
  fresh_state();
  wanted = address;
  int code = run(lookup);
  check_exit(code, address);
  if (code != -1) return;
  if (!last.opened && (!last.func.empty() || !last.source.empty() || last.line != 0))
    fault("a lookup that gave false found something", address);
  if (last.func.find('\0') != std::string::npos || last.source.find('\0') != std::string::npos)
    fault("a name holds a NUL", address);
  if (last.func.find(':') != std::string::npos) fault("the function name holds a colon", address);

  // The same lookup as a backtrace line, from the same state.
  fresh_state();
  code = run(backtrace_line);
  check_exit(code, address);
  if (code != -1) return;
  if (text_of(line_text) != expected_line(address, last.func, last.source, last.line))
    fault("the backtrace line does not show what the lookup found", address);
  if (last.opened != (BACKTRACESTRFUNC == STABBACKTRACESTR))
    fault("the hook is not what the lookup's result asks for", address);
}

// Lines one after the other, as a report writes them, and the module's finalisation; the
// failing-th platform call of them fails (none when 0), and a run-time error ends them.
const uint32_t* report_addresses;
int report_count;

void report_lines() {
  for (int i = 0; i < report_count; ++i) {
    SHORTSTRING line;
    BACKTRACESTRFUNC(reinterpret_cast<void*>(report_addresses[i]), &line);
    char digits[12];
    snprintf(digits, sizeof digits, "  $%08X", report_addresses[i]);
    if (line.len < 11 || memcmp(line.text, digits, 11) != 0)
      fault("a line without its address", report_addresses[i]);
  }
  LINEINFO_FINAL();
}

void check_report(const uint32_t* addresses, int count, int failing) {
  fresh_state();
  if (failing != 0) fake::fail_call(failing, ERROR_READ_FAULT);
  report_addresses = addresses;
  report_count = count;
  check_exit(run(report_lines), addresses[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(DEBUG_MARK);
  program_bytes = input.substr(0, mark);
  debug_bytes = mark == std::string::npos ? std::string() : input.substr(mark + DEBUG_MARK.size());
  if (!debug_bytes.empty()) link_debug_file(program_bytes, debug_bytes);

  // Two addresses that the input chooses, one of them in the first page of code as the seeds lay
  // it out; the load address; the ends of the range.
  uint32_t hash = 2166136261u;
  for (unsigned char c : input) hash = (hash ^ c) * 16777619u;
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LOAD_ADDRESS));
  const uint32_t addresses[] = {base + 0x1000 + (hash & 0xFF), base + (hash >> 8 & 0xFFFF), base, 0,
                                0xFFFFFFFFu};
  for (uint32_t address : addresses) check_lookup(address);
  check_report(addresses, sizeof addresses / sizeof addresses[0], static_cast<int>(hash >> 26));
  return 0;
}
