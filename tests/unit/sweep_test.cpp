// Whole dialogues with one platform call failing, for every call of the run in turn: each
// ends in the run-time error that failure calls for, or normally, with a whole report.
#include <stdint.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/system.h"
#include "diagnostics/lineinfo.h"
#include "program/dialogue.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"
#include "tests/support/stabs_assembler.h"
#include "textio/textrec.h"

namespace {

const char PROGRAM[] = "C:\\app\\divisione.exe";
const char HOSTED_BODY_FILE[] = "sweep_test.cpp";

int32_t dividend, divisor, quotient, remainder;

// Where the exit sequence began: the size of the call log when the first run-time error was
// raised, or when the body called DO_EXIT.
size_t exit_from;
void note_exit_begins() {
  if (exit_from == SIZE_MAX) exit_from = fake::calls().size();
}
void note_error(int32_t, void*, void*) { note_exit_begins(); }

// The program's body, call for call; the divisions are plain C++ and must not fault here.
__attribute__((noinline)) void dialogue() {
  INITIALIZEMODULES();
  {
    TEXTREC* out = GET_OUTPUT();
    WRITE_TEXT_STRING(0, out, &DIVIDEND_PROMPT);
    IOCHECK();
    WRITE_LINE_END(out);
    IOCHECK();
  }
  {
    TEXTREC* in = GET_INPUT();
    READ_TEXT_SINT(in, &dividend);
    IOCHECK();
    READLN_END(in);
    IOCHECK();
  }
  {
    TEXTREC* out = GET_OUTPUT();
    WRITE_TEXT_STRING(0, out, &DIVISOR_PROMPT);
    IOCHECK();
    WRITE_LINE_END(out);
    IOCHECK();
  }
  {
    TEXTREC* in = GET_INPUT();
    READ_TEXT_SINT(in, &divisor);
    IOCHECK();
    READLN_END(in);
    IOCHECK();
  }
  quotient = dividend / divisor;
  remainder = dividend % divisor;
  {
    TEXTREC* out = GET_OUTPUT();
    WRITE_TEXT_STRING(0, out, &QUOTIENT_TEXT);
    IOCHECK();
    WRITE_TEXT_SINT(0, out, quotient);
    IOCHECK();
    WRITE_TEXT_STRING(0, out, &REMAINDER_TEXT);
    IOCHECK();
    WRITE_TEXT_SINT(0, out, remainder);
    IOCHECK();
    WRITE_LINE_END(out);
    IOCHECK();
  }
  READLN_END(GET_INPUT());
  IOCHECK();
  note_exit_begins();
  DO_EXIT();
}

// What the program file's stabs say: dialogue is a function of sweep_test.cpp.
std::string program_image() {
  const uint32_t body = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&dialogue));
  stabs_asm::Stabs s;
  s.add(N_SO, 0, body, HOSTED_BODY_FILE).add(N_FUN, 0, body, "dialogue:F1");
  return stabs_asm::elf_image(stabs_asm::stab_sections(s));
}

// One typed line per read, as a console delivers them.
struct Scenario {
  const char* name;
  std::vector<std::string> reads;
  bool console;   // standard output is a character device: every line end writes
  int exit_code;  // when nothing fails
};

const Scenario SCENARIOS[] = {
    {"NormalRunOnAPipe", {"17\r\n", "5\r\n", "\r\n"}, false, 0},
    {"NormalRunOnAConsole", {"17\r\n", "5\r\n", "\r\n"}, true, 0},
    {"BadNumberOnAPipe", {"abc\r\n"}, false, 106},
    {"BadNumberOnAConsole", {"abc\r\n"}, true, 106},
};

// How the one failure is made.
enum class Fault { None, FailCall, ShortWrite };

struct Outcome {
  int exit_code = 0;
  std::string output;
  std::vector<fake::Call> calls;  // from the body's first call on
  size_t exit_from = 0;           // index into calls
  HANDLE input = 0, output_handle = 0;
};

Outcome run(const Scenario& sc, Fault fault, int n, DWORD code) {
  runtime_state::reset();
  __builtin_memset(&E, 0, sizeof E);
  STABERR = false;
  stabs_asm::install(PROGRAM, program_image());
  HANDLE out = fake::std_handle(STD_OUTPUT_HANDLE);
  if (sc.console) {
    out = fake::add_handle(FILE_TYPE_CHAR);
    fake::set_std_handle(STD_OUTPUT_HANDLE, out);
  }
  HANDLE in = fake::std_handle(STD_INPUT_HANDLE);
  for (const std::string& line : sc.reads) fake::queue_read(in, line);
  if (fault == Fault::ShortWrite) {
    for (int i = 1; i < n; ++i) fake::queue_short_write(out, UINT32_MAX);  // written whole
    fake::queue_short_write(out, 1);
  }
  ERRORPROC = note_error;
  exit_from = SIZE_MAX;
  size_t first = fake::calls().size();
  if (fault == Fault::FailCall) fake::fail_call(n, code);

  Outcome r;
  r.exit_code = fake::run_to_exit([] {
    INSTALL_EXCEPTION_HANDLERS();
    runtime_state::call_as_body(dialogue);
  });
  r.output = fake::written(out);
  r.calls.assign(fake::calls().begin() + static_cast<long>(first), fake::calls().end());
  r.exit_from = exit_from == SIZE_MAX ? r.calls.size() : exit_from - first;
  r.input = in;
  r.output_handle = out;
  return r;
}

// The pending I/O result that a failed call with this code leaves.
int result_of(DWORD code) {
  if (code >= 19 && code <= 31) return static_cast<int>(code - 19 + 150);
  if (code == 32 || code == 145 || code == 183) return 5;
  return static_cast<int>(code);
}

// What one failure, the call at index i of the run, must lead to.
struct Expectation {
  int exit_code;
  // backtrace lines of its report: the failure's own and the body's caller; 1 when the stack
  // dump was cut short; 0 for "2 or more", when the error arose inside a backtrace line
  int backtrace_lines;
  bool output_whole;  // no write of the report or of the dialogue's text was lost
};

Expectation expect(const Scenario& sc, const Outcome& r, size_t i, Fault fault, DWORD code) {
  const fake::Call& c = r.calls[i];
  bool in_exit = i >= r.exit_from;
  Expectation e{sc.exit_code, 2, true};
  int std_handle_index = 0;  // input, output, error
  int lookups = 0;           // the backtrace lines whose lookup has begun
  for (size_t k = 0; k <= i; ++k) {
    if (r.calls[k].service == "GetStdHandle") ++std_handle_index;
    if (k >= r.exit_from && r.calls[k].service == "VirtualQuery") ++lookups;
  }
  bool file = c.handle != r.input && c.handle != r.output_handle && c.handle != 0;
  if (c.service == "WriteFile" && c.handle == r.output_handle) {
    // the dialogue's I/O check finds it; in the exit sequence nothing checks, but a run that
    // would end normally and lost its output ends with 101
    if (!in_exit) return {101, 2, true};
    e.output_whole = false;
    if (e.exit_code == 0) e.exit_code = 101;
    return e;
  }
  if (fault == Fault::ShortWrite) return e;
  if (c.service == "ReadFile" && c.handle == r.input) return {result_of(code), 2, true};
  if (c.service == "GetStdHandle" && std_handle_index == 1)
    return {static_cast<int>(ERROR_INVALID_HANDLE), 2, true};  // every read fails then
  if (c.service == "GetStdHandle" && std_handle_index == 2) {
    // every write of the output fails then: the dialogue's lines are lost
    e.output_whole = false;
    if (e.exit_code == 0) e.exit_code = 101;
  }
  // A file operation of the report's first backtrace line raises an error of its own; the
  // stack dump's lines are guarded, and an error there ends only the dump.
  if (file &&
      (c.service == "ReadFile" || c.service == "SetFilePointer" || c.service == "GetFileSize")) {
    if (lookups == 1) return {result_of(code), 0, true};
    e.backtrace_lines = 1;
  }
  return e;
}

std::string trace_of(const Outcome& r, size_t failed) {
  std::string text;
  for (size_t k = 0; k < r.calls.size(); ++k)
    text += (k == failed ? "> " : "  ") + std::string(r.calls[k].service) +
            (r.calls[k].ok ? "" : " failed") + (k == r.exit_from ? "   <- exit sequence" : "") +
            "\n";
  return text + "output:\n" + r.output;
}

// The last report on standard output: its number, its address, its backtrace lines.
void check_report(const Outcome& r, const Expectation& e, const std::string& dialogue_output) {
  if (e.exit_code == 0) {
    if (e.output_whole) {
      EXPECT_EQ(r.output, dialogue_output);
    }
    EXPECT_EQ(r.output.find("Runtime error"), std::string::npos);
    return;
  }
  if (!e.output_whole) return;
  // The report goes to its own stream on the same handle: one that outgrows the stream's
  // buffer is written in part before the dialogue's prompts come out at exit.
  std::string output = r.output;
  for (const SHORTSTRING* prompt : {&DIVIDEND_PROMPT, &DIVISOR_PROMPT}) {
    std::string line = std::string(prompt->text, prompt->len) + "\r\n";
    size_t found = output.find(line);
    if (found != std::string::npos) output.erase(found, line.size());
  }
  size_t at = output.rfind("Runtime error ");
  ASSERT_NE(at, std::string::npos) << "no report";
  std::smatch m;
  std::string report = output.substr(at);
  static const std::regex form(
      "Runtime error ([0-9]+) at \\$([0-9A-F]{8})\r\n((?:  \\$[0-9A-F]{8}[^\r\n]*\r\n)+)\r\n");
  ASSERT_TRUE(std::regex_search(report, m, form, std::regex_constants::match_continuous)) << report;
  EXPECT_EQ(m[1].str(), std::to_string(e.exit_code));
  std::string lines = m[3].str();
  // the first backtrace line is that of the failure's own address
  EXPECT_EQ(lines.substr(0, 11), "  $" + m[2].str());
  size_t count = 0;
  for (char c : lines) count += c == '\n';
  if (e.backtrace_lines == 0) {
    EXPECT_GE(count, 2u) << report;
  } else {
    EXPECT_EQ(count, static_cast<size_t>(e.backtrace_lines)) << report;
    // the failure lies in the body: its line names it, unless the lookup itself was failed
    std::string first = lines.substr(0, lines.find('\r'));
    EXPECT_TRUE(first.size() == 11 ||
                first == "  $" + m[2].str() + "  dialogue,  of sweep_test.cpp")
        << first;
  }
}

class Sweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void TearDown() override { runtime_state::reset(); }

  // Every run ends through ExitProcess, once, as the last call, with the filter removed and
  // every module finalised.
  static void check_end(const Outcome& r) {
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back().service, "ExitProcess");
    EXPECT_EQ(fake::count_calls("ExitProcess"), 1);
    EXPECT_EQ(fake::registered_filter(), nullptr);
    EXPECT_EQ(INITFINAL.initialized, 0);
  }

  void sweep_fail_call(DWORD code) {
    const Scenario& sc = GetParam();
    Outcome clean = run(sc, Fault::None, 0, 0);
    ASSERT_EQ(clean.exit_code, sc.exit_code) << trace_of(clean, SIZE_MAX);
    // one call past the end fails nothing
    for (size_t n = 1; n <= clean.calls.size() + 1; ++n) {
      Outcome r = run(sc, Fault::FailCall, static_cast<int>(n), code);
      size_t failed = n - 1;
      SCOPED_TRACE("call " + std::to_string(n) + "\n" + trace_of(r, failed));
      check_end(r);
      if (failed >= r.calls.size() - 1) {
        EXPECT_EQ(r.exit_code, sc.exit_code);
        continue;
      }
      Expectation e = expect(sc, r, failed, Fault::FailCall, code);
      EXPECT_EQ(r.exit_code, e.exit_code);
      check_report(r, e, clean.output);
    }
  }
};

TEST_P(Sweep, EachCallFailingWithAReadFaultEndsAsItMust) { sweep_fail_call(ERROR_READ_FAULT); }

TEST_P(Sweep, EachCallFailingWithAFullDiskEndsAsItMust) { sweep_fail_call(ERROR_DISK_FULL); }

TEST_P(Sweep, EachShortWriteEndsAsItMust) {
  const Scenario& sc = GetParam();
  Outcome clean = run(sc, Fault::None, 0, 0);
  int writes = 0;
  for (const fake::Call& c : clean.calls)
    writes += c.service == "WriteFile" && c.handle == clean.output_handle;
  ASSERT_GT(writes, 0);
  for (int k = 1; k <= writes; ++k) {
    Outcome r = run(sc, Fault::ShortWrite, k, 0);
    size_t failed = 0;
    for (int seen = 0; failed < r.calls.size(); ++failed) {
      const fake::Call& c = r.calls[failed];
      if (c.service == "WriteFile" && c.handle == r.output_handle && ++seen == k) break;
    }
    SCOPED_TRACE("write " + std::to_string(k) + "\n" + trace_of(r, failed));
    check_end(r);
    ASSERT_LT(failed, r.calls.size());
    Expectation e = expect(sc, r, failed, Fault::ShortWrite, 0);
    EXPECT_EQ(r.exit_code, e.exit_code);
    check_report(r, e, clean.output);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogue, Sweep, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

}  // namespace
