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

#include <memory>
#include <string>
#include <string_view>

#include "core/system.h"
#include "diagnostics/dwarf/dwarf.h"
#include "diagnostics/exeinfo.h"
#include "diagnostics/lineinfo.h"
#include "diagnostics/names/demangle.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"

namespace {

const char PROGRAM_FILE[] = "/opt/divisione/divisione";
const char DEBUG_NAME[] = "divisione.dbg";
const char DEBUG_FILE[] = "/opt/divisione/divisione.dbg";
const std::string DEBUG_MARK = "\n--debug file--\n";
void* const LOAD_ADDRESS = reinterpret_cast<void*>(0x08048000u);

// CRC-32 a byte at a time from its own table, independent of the run-time's.
uint32_t crc32_of(const std::string& bytes) {
  static const struct Table {
    uint32_t entry[256];
    Table() {
      for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? c >> 1 ^ 0xEDB88320u : c >> 1;
        entry[n] = c;
      }
    }
  } table;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) crc = table.entry[(crc ^ c) & 0xFF] ^ crc >> 8;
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
// A name as a line shows it: its control bytes are question marks.
std::string shown(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < ' ') c = '?';
  return name;
}

std::string expected_line(uint32_t address, const std::string& func, const std::string& source,
                          int32_t line) {
  char digits[9];
  snprintf(digits, sizeof digits, "%08X", address);
  std::string text = std::string("  $") + digits;
  if (!func.empty()) {
    // as C++ programmers read it, cut with the mark where the line ends
    text += "  ";
    char name[SHORTSTRING_MAX];
    text += shown(std::string(
        name, static_cast<size_t>(DEMANGLE(func.data(), static_cast<int32_t>(func.size()), name,
                                           SHORTSTRING_MAX - static_cast<int32_t>(text.size())))));
  }
  if (!source.empty()) {
    if (!func.empty()) text += ", ";
    if (line != 0) text += " line " + std::to_string(line);
    text += " of " + shown(source);
  }
  return text.substr(0, 255);
}

// The input's two files, made once per input and shared with the fake platform's files.
std::shared_ptr<std::string> program_bytes, debug_bytes;

// A run-time with no error, the hook installed, nothing of an earlier lookup left, and the
// two files in place.
void fresh_state() {
  runtime_state::reset();
  __builtin_memset(&E, 0, sizeof E);
  STABERR = false;
  LINEINFO_INIT();
  fake::add_file(PROGRAM_FILE, program_bytes);
  if (!debug_bytes->empty()) fake::add_file(DEBUG_FILE, debug_bytes);
  fake::set_module(LOAD_ADDRESS, PROGRAM_FILE);
}

// A lookup ends normally, or in a run-time error of the file operations: a short read, or the
// read fault that check_report makes a platform call fail with (ERROR_READ_FAULT gives 161).
void check_exit(int code, uint32_t address) {
  if (code != -1 && code != 100 && code != 161)
    fault(("ended with exit code " + std::to_string(code)).c_str(), address);
}

// What a lookup found, or that it ended the run (exited).
struct Lookup {
  bool exited;
  bool opened;
  std::string func, source;
  int32_t line;
};

uint32_t wanted;
bool wanted_exact;  // looked up as it is, as a backtrace line looks up the byte before its address
Lookup last;

void lookup() {
  SHORTSTRING func, source;
  int32_t line = -1;
  BACKTRACEEXACT = wanted_exact;
  last.opened = GETLINEINFO(wanted, &func, &source, &line);
  BACKTRACEEXACT = false;
  last.func = text_of(func);
  last.source = text_of(source);
  last.line = line;
}

// A run-time error inside a lookup ends in a report whose stack dump walks the frames: called
// as the entry calls the body, the chain ends here.
int run(void (*body)()) {
  static void (*current)();
  current = body;
  return fake::run_to_exit([] { runtime_state::call_as_body(current); });
}

// Looks address up by the lookup's own rules, or with as_line set as its backtrace line does:
// a return address at the byte before it, taken as it is.
Lookup check_lookup(uint32_t address, bool as_line) {
  fresh_state();
  wanted = as_line && address != 0 ? address - 1 : address;
  wanted_exact = as_line && address != 0;
  last = Lookup();
  int code = run(lookup);
  BACKTRACEEXACT = false;
  check_exit(code, address);
  last.exited = code != -1;
  if (last.exited) return last;
  if (!last.opened && (!last.func.empty() || !last.source.empty() || last.line != 0))
    fault("a lookup that gave false found something", address);
  if (last.func.find('\0') != std::string::npos || last.source.find('\0') != std::string::npos)
    fault("a name holds a NUL", address);
  // a stabs name ends at its colon ("main:F1"); a DWARF name is taken whole, colons and all
  if (!USEDWARF && last.func.find(':') != std::string::npos)
    fault("the function name holds a colon", address);
  return last;
}

// Lines one after the other, as a report writes them, and the module's finalisation; the
// failing-th platform call of them fails (none when 0), and a run-time error ends them.
const int ADDRESS_COUNT = 5;
const uint32_t* report_addresses;
std::string report_text[ADDRESS_COUNT];
size_t calls_after[ADDRESS_COUNT];  // the length of the call log after each line
bool hooked_after[ADDRESS_COUNT];   // the hook still STABBACKTRACESTR after each line
int lines_written;

void report_lines() {
  for (int i = 0; i < ADDRESS_COUNT; ++i) {
    SHORTSTRING line;
    BACKTRACESTRFUNC(reinterpret_cast<void*>(report_addresses[i]), &line);
    report_text[i] = text_of(line);
    calls_after[i] = fake::calls().size();
    hooked_after[i] = BACKTRACESTRFUNC == STABBACKTRACESTR;
    lines_written = i + 1;
  }
  LINEINFO_FINAL();
}

// Every line of the report begins with its address. Up to the line that the injected failure
// falls into: while the hook is installed, a line is the one its address's lookup composes
// (where the address was looked up on its own, lookups[i] not null), and the hook stays only
// when the lookup opened the file; once a lookup could not open it, lines are plain. A line
// whose own lookup gave false is plain, and no line holds a NUL.
void check_report(const uint32_t* addresses, const Lookup* const* lookups, int failing) {
  fresh_state();
  size_t failing_call = fake::calls().size() + static_cast<size_t>(failing);  // 1-based
  if (failing != 0) fake::fail_call(failing, ERROR_READ_FAULT);
  report_addresses = addresses;
  lines_written = 0;
  check_exit(run(report_lines), addresses[0]);
  bool hooked = true;
  bool before_failure = true;
  for (int i = 0; i < lines_written; ++i) {
    const uint32_t address = addresses[i];
    char digits[12];
    snprintf(digits, sizeof digits, "  $%08X", address);
    const std::string& text = report_text[i];
    if (text.compare(0, 11, digits) != 0) fault("a line without its address", address);
    before_failure = before_failure && (failing == 0 || calls_after[i] < failing_call);
    if (!before_failure) continue;
    if (text.find('\0') != std::string::npos) fault("a line holds a NUL", address);
    const Lookup* l = lookups[i];
    bool plain_expected = !hooked || !hooked_after[i];
    if (hooked && l != nullptr) {
      if (l->exited) fault("a line whose lookup ends the run was written", address);
      if (text != expected_line(address, l->func, l->source, l->line))
        fault("the backtrace line does not show what the lookup found", address);
      if (hooked_after[i] != l->opened) fault("the hook is not what the lookup asks for", address);
    } else if (plain_expected && text != digits) {
      fault("a line without a lookup that opened the file is not plain", address);
    }
    if (!hooked && hooked_after[i]) fault("the hook came back", address);
    hooked = hooked_after[i];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(DEBUG_MARK);
  program_bytes = std::make_shared<std::string>(input.substr(0, mark));
  debug_bytes = std::make_shared<std::string>(
      mark == std::string::npos ? std::string_view() : input.substr(mark + DEBUG_MARK.size()));
  if (!debug_bytes->empty()) link_debug_file(*program_bytes, *debug_bytes);

  // Two addresses that the input chooses, one of them in the first page of code as the seeds lay
  // it out; the load address; the ends of the range.
  uint32_t hash = 2166136261u;
  for (unsigned char c : input) hash = (hash ^ c) * 16777619u;
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LOAD_ADDRESS));
  const uint32_t addresses[ADDRESS_COUNT] = {base + 0x1000 + (hash & 0xFF),
                                             base + (hash >> 8 & 0xFFFF), base, 0, 0xFFFFFFFFu};
  // the CRC of a linked debug file one way or the other, where the processor has both
  static const bool clmul = __builtin_cpu_supports("pclmul");
  CRC32_METHOD = clmul && (hash & 0x100000) != 0 ? CRC32_CLMUL : CRC32_SLICED;
  // The two addresses of the input are looked up on their own as well; a report's lines are
  // then checked against those lookups, and the other three lines against the rules alone.
  check_lookup(addresses[0], false);
  Lookup own[2] = {check_lookup(addresses[0], true), check_lookup(addresses[1], true)};
  const Lookup* lookups[ADDRESS_COUNT] = {&own[0], &own[1], nullptr, nullptr, nullptr};
  check_report(addresses, lookups, static_cast<int>(hash >> 26));
  return 0;
}
