// Fuzzes the DWARF lookup: arbitrary bytes as the program's own file (the seeds are programs
// that real tool chains built with DWARF 4 and 5, ELF and PE), looked up at addresses in
// their code. Every lookup must end, stay within its buffers and give only names, and one
// lookup must not change what the next one finds: nothing outlasts a backtrace line.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/system.h"
#include "diagnostics/dwarf/dwarf.h"
#include "diagnostics/lineinfo.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"

namespace {

const char PROGRAM_FILE[] = "/opt/divisione/divisione";
const uint32_t ELF_BASE = 0x08048000u;  // as the seeds are linked
const uint32_t PE_BASE = 0x00400000u;
const int ADDRESSES = 3;

// The input, made once per input and shared with the fake platform's file.
std::shared_ptr<std::string> program;

[[noreturn]] void fault(const char* what, uint32_t address) {
  fprintf(stderr, "dwarf: %s (address %08X)\n", what, address);
  abort();
}

struct Answer {
  bool opened = false;
  std::string func, source;
  int32_t line = 0;
  int code = -1;  // the exit code of a run-time error inside the lookup; -1 when none
  bool operator==(const Answer& o) const {
    return opened == o.opened && func == o.func && source == o.source && line == o.line &&
           code == o.code;
  }
};

// The run-time as start-up leaves it, nothing of an earlier lookup kept, the program in place.
void fresh_state(uint32_t base) {
  runtime_state::reset();
  LINEINFO_INIT();
  fake::add_file(PROGRAM_FILE, program);
  fake::set_module(reinterpret_cast<void*>(static_cast<uintptr_t>(base)), PROGRAM_FILE);
}

uint32_t wanted;
Answer last;

void lookup() {
  SHORTSTRING func, source;
  int32_t line = -1;
  last.opened = GETLINEINFO(wanted, &func, &source, &line);
  last.func.assign(func.text, func.len);
  last.source.assign(source.text, source.len);
  last.line = line;
}

// A run-time error inside a lookup ends in a report whose stack dump walks the frames: called
// as the entry calls the body, the chain ends here.
Answer run_lookup(uint32_t address) {
  wanted = address;
  last = Answer();
  int code = fake::run_to_exit([] { runtime_state::call_as_body(lookup); });
  // a short read, or the read fault that a failing platform call gives (161)
  if (code != -1 && code != 100 && code != 161) fault("an unexpected exit code", address);
  Answer a = code == -1 ? last : Answer();
  a.code = code;
  return a;
}

void check(const Answer& a, uint32_t address) {
  if (a.code != -1) return;
  if (!a.opened && (!a.func.empty() || !a.source.empty() || a.line != 0))
    fault("a lookup that gave false found something", address);
  for (const std::string* name : {&a.func, &a.source})
    if (name->find('\0') != std::string::npos) fault("a name holds a NUL", address);
  if (a.source.empty() && a.line != 0 && USEDWARF) fault("a line without its file", address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  program = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  uint32_t base = size >= 2 && data[0] == 'M' && data[1] == 'Z' ? PE_BASE : ELF_BASE;
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  // addresses in the first page of code, where the seeds keep theirs, and the load address
  uint32_t addresses[ADDRESSES];
  for (int i = 0; i < ADDRESSES - 1; ++i) addresses[i] = base + 0x1000 + ((hash >> (8 * i)) & 0xFF);
  addresses[ADDRESSES - 1] = base;

  // One after the other, as a report asks for its lines, up to one that fails to open the file
  // or ends in a run-time error; then each found after another again alone, from the
  // start-up state: the same answer. The first of them is alone already.
  Answer after[ADDRESSES];
  int followed = 0;
  fresh_state(base);
  for (int i = 0; i < ADDRESSES; ++i) {
    after[i] = run_lookup(addresses[i]);
    check(after[i], addresses[i]);
    if (after[i].code != -1 || !after[i].opened) break;
    ++followed;
  }
  for (int i = 1; i < followed; ++i) {
    fresh_state(base);
    Answer alone = run_lookup(addresses[i]);
    check(alone, addresses[i]);
    if (!(alone == after[i]))
      fault("a lookup found another answer after an earlier one", addresses[i]);
  }
  // A failing platform call somewhere in a lookup ends it, never anything worse.
  fresh_state(base);
  fake::fail_call(static_cast<int>(hash >> 27) + 1, ERROR_READ_FAULT);
  check(run_lookup(addresses[0]), addresses[0]);
  return 0;
}
