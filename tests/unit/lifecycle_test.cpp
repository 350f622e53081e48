// The life cycle: the I/O check, the error entry, HALT and DO_EXIT, and the exit sequence
// with its exit procedures, finalisation, report, flushes and exit code.
#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/system.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"
#include "textio/textrec.h"

namespace {

void* const FAILING_ADDRESS = reinterpret_cast<void*>(0x0040ABCD);

HANDLE stdout_handle() { return fake::std_handle(STD_OUTPUT_HANDLE); }
HANDLE stderr_handle() { return fake::std_handle(STD_ERROR_HANDLE); }
std::string standard_output() { return fake::written(stdout_handle()); }

void put(TEXTREC* t, const std::string& text) {
  SHORTSTRING s;
  ss_assign_cstr(&s, text.c_str());
  WRITE_TEXT_STRING(0, t, &s);
}

void put_line(TEXTREC* t, const std::string& text) {
  put(t, text);
  WRITE_LINE_END(t);
}

std::string hex8(const void* address) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  return digits;
}

// The report of a failure whose stack dump starts at a null frame: no caller lines.
std::string frameless_report(unsigned number, const void* address) {
  return "Runtime error " + std::to_string(number) + " at $" + hex8(address) + "\r\n  $" +
         hex8(address) + "\r\n\r\n";
}

// What the exit sequence's steps leave behind, in the order they ran.
std::vector<std::string> events;
// The module whose initialisation halts the program; 0 for none.
int halting_module;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_state::reset();
    events.clear();
  }
  void TearDown() override { runtime_state::reset(); }

  // Puts four modules into the table, all initialised, whose finalisation routines (none at
  // position 2) note their position and the count they see.
  static void install_recording_modules() {
    INITFINAL.modules[0] = {nullptr, [] { record_final(1); }};
    INITFINAL.modules[1] = {nullptr, nullptr};
    INITFINAL.modules[2] = {nullptr, [] { record_final(3); }};
    INITFINAL.modules[3] = {nullptr, [] { record_final(4); }};
    INITFINAL.initialized = 4;
  }
  static void record_final(int position) {
    events.push_back("final " + std::to_string(position) + " saw " +
                     std::to_string(INITFINAL.initialized));
  }
  static void record_init(int position) {
    events.push_back("init " + std::to_string(position) + " saw " +
                     std::to_string(INITFINAL.initialized));
    if (position == halting_module) HALT(position);
  }
};

// A module counts as initialised only once its routine has returned: one whose start ends
// the program is not finalised, the ones before it are, last first.
TEST_F(Lifecycle, ModuleCountsAsInitialisedOnlyAfterItsStartReturns) {
  struct Case {
    int halt_at;  // the module whose initialisation halts; 0 for none
    int exit_code;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {0, -1, {"init 1 saw 0", "init 3 saw 2", "init 4 saw 3"}},
      {1, 1, {"init 1 saw 0"}},
      {3, 3, {"init 1 saw 0", "init 3 saw 2", "final 2 saw 1", "final 1 saw 0"}},
      {4,
       4,
       {"init 1 saw 0", "init 3 saw 2", "init 4 saw 3", "final 3 saw 2", "final 2 saw 1",
        "final 1 saw 0"}},
  };
  for (const Case& c : cases) {
    runtime_state::reset();
    events.clear();
    halting_module = c.halt_at;
    // no initialisation routine at position 2: the count rises past it all the same
    INITFINAL.modules[0] = {[] { record_init(1); }, [] { record_final(1); }};
    INITFINAL.modules[1] = {nullptr, [] { record_final(2); }};
    INITFINAL.modules[2] = {[] { record_init(3); }, [] { record_final(3); }};
    INITFINAL.modules[3] = {[] { record_init(4); }, [] { record_final(4); }};
    int code = fake::run_to_exit([] { INITIALIZEMODULES(); });
    EXPECT_EQ(code, c.exit_code) << "halt in module " << c.halt_at;
    EXPECT_EQ(events, c.events) << "halt in module " << c.halt_at;
    EXPECT_EQ(INITFINAL.initialized, c.halt_at == 0 ? 4 : 0) << "halt in module " << c.halt_at;
  }
}

void second_exit_procedure() {
  events.push_back("exit 2 saw " + std::to_string(INOUTRES));
  put_line(&STDOUT, "from exit 2");
}

void first_exit_procedure() {
  events.push_back("exit 1 saw " + std::to_string(INOUTRES));
  EXITPROC = second_exit_procedure;
  put_line(&STDOUT, "from exit 1");
  INOUTRES = 9;  // left pending: the next procedure must not see it
}

TEST_F(Lifecycle, ExitSequenceRunsExitProceduresFinalisationReportFlushesInOrder) {
  install_recording_modules();
  EXITPROC = first_exit_procedure;
  ENTRYINFO.final_exit = [] {
    events.push_back("final exit after " + std::to_string(standard_output().size()) + " bytes");
  };
  put(&OUTPUT, "dialogue");
  put(&ERROUTPUT, "e1");
  put(&STDERR, "e2");
  INOUTRES = 42;

  int code = fake::run_to_exit([] { HANDLEERRORADDRFRAME(106, FAILING_ADDRESS, nullptr); });

  EXPECT_EQ(code, 106);
  std::string expected_out =
      "dialoguefrom exit 1\r\nfrom exit 2\r\n" + frameless_report(106, FAILING_ADDRESS);
  EXPECT_EQ(standard_output(), expected_out);
  EXPECT_EQ(fake::written(stderr_handle()), "e1e2");
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "exit 1 saw 0", "exit 2 saw 0", "final 4 saw 3", "final 3 saw 2", "final 1 saw 0",
                "final exit after " + std::to_string(expected_out.size()) + " bytes"}));
  EXPECT_EQ(EXITPROC, nullptr);

  // OUTPUT, ERROUTPUT, STDOUT, STDERR: one write each, in that order
  std::vector<HANDLE> writes;
  for (const fake::Call& call : fake::calls())
    if (call.service == "WriteFile") writes.push_back(call.handle);
  EXPECT_EQ(writes, (std::vector<HANDLE>{stdout_handle(), stderr_handle(), stdout_handle(),
                                         stderr_handle()}));
}

struct EndCase {
  const char* name;
  void (*body)();
  int exit_code;
  bool report;
};

class ProgramEnd : public Lifecycle, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProgramEnd, GivesItsExitCodeAndReportsOnlyRunTimeErrors) {
  const EndCase& c = GetParam();
  put_line(&OUTPUT, "dialogue");
  int code = fake::run_to_exit([&c] { runtime_state::call_as_body(c.body); });
  EXPECT_EQ(code, c.exit_code);
  std::string out = standard_output();
  // on a pipe OUTPUT's text reaches the handle first, then the report
  ASSERT_EQ(out.substr(0, 10), "dialogue\r\n");
  std::string report = out.substr(10);
  if (c.report) {
    EXPECT_EQ(report.rfind("Runtime error " + std::to_string(c.exit_code) + " at $", 0), 0u)
        << report;
  } else {
    EXPECT_EQ(report, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, ProgramEnd,
    ::testing::Values(EndCase{"NormalEnd", [] { DO_EXIT(); }, 0, false},
                      EndCase{"HaltWithoutError", [] { HALT(3); }, 3, false},
                      EndCase{"HaltKeepsAll32Bits", [] { HALT(70000); }, 70000, false},
                      EndCase{"ErrorNumberCutTo16Bits", [] { HANDLEERROR(0x10000 + 7); }, 7, true},
                      EndCase{"ErrorAtAddressAndFrame",
                              [] { HANDLEERRORADDRFRAME(200, FAILING_ADDRESS, nullptr); }, 200,
                              true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, ErrorProcedureRunsFirstWithTheFullNumber) {
  struct Seen {
    int32_t number;
    void* address;
    void* frame;
    uint16_t errorcode;
  };
  static Seen seen;
  seen = {};
  ERRORPROC = [](int32_t number, void* address, void* frame) {
    seen = {number, address, frame, ERRORCODE};
  };
  // a frame whose return address is null: the dump writes nothing for it
  static void* frame[2] = {nullptr, nullptr};

  int code = fake::run_to_exit([] { HANDLEERRORADDRFRAME(0x12345, FAILING_ADDRESS, frame); });

  EXPECT_EQ(code, 0x2345);
  EXPECT_EQ(seen.number, 0x12345);
  EXPECT_EQ(seen.address, FAILING_ADDRESS);
  EXPECT_EQ(seen.frame, static_cast<void*>(frame));
  EXPECT_EQ(seen.errorcode, 0);  // called before the error's values are stored
  EXPECT_EQ(ERRORBASE, static_cast<void*>(frame));
}

// The body of the two error-entry cases: notes its frame, then fails.
void* body_frame;
__attribute__((noinline)) void failing_check() {
  body_frame = __builtin_frame_address(0);
  INOUTRES = 106;
  IOCHECK();
}
__attribute__((noinline)) void failing_call() {
  body_frame = __builtin_frame_address(0);
  HANDLEERROR(106);
}

class ErrorEntry : public Lifecycle, public ::testing::WithParamInterface<void (*)()> {};

// The error is reported at the return point of the call in the body, with the body's frame;
// INOUTRES is cleared before, or the report could not be written.
TEST_P(ErrorEntry, ReportsAtTheReturnPointInTheCallerWithItsFrame) {
  void (*body)() = GetParam();
  int code = fake::run_to_exit([body] { runtime_state::call_as_body(body); });
  EXPECT_EQ(code, 106);
  EXPECT_EQ(ERRORCODE, 106);
  EXPECT_EQ(ERRORBASE, body_frame);
  const uint8_t* address = static_cast<const uint8_t*>(ERRORADDR);
  const uint8_t* start = reinterpret_cast<const uint8_t*>(body);
  ASSERT_GT(address, start);
  ASSERT_LT(address, start + 256);
  EXPECT_EQ(address[-5], 0xE8) << "the address follows a call instruction";
  EXPECT_EQ(INOUTRES, 0);

  // the body's frame has a null caller link: one dump line, for the return into its caller
  std::string out = standard_output();
  std::string head =
      "Runtime error 106 at $" + hex8(address) + "\r\n  $" + hex8(address) + "\r\n  $";
  ASSERT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.size(), head.size() + 8 + 4);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, ErrorEntry, ::testing::Values(failing_check, failing_call),
                         [](const ::testing::TestParamInfo<void (*)()>& info) {
                           return std::string(info.index == 0 ? "IoCheck" : "HandleError");
                         });

TEST_F(Lifecycle, IoCheckWithNothingPendingReturns) {
  int code = fake::run_to_exit([] { IOCHECK(); });
  EXPECT_EQ(code, -1);
  EXPECT_EQ(ERRORADDR, nullptr);
  EXPECT_EQ(fake::count_calls("WriteFile"), 0);
}

TEST_F(Lifecycle, IoResultTakesThePendingNumberWithoutAnError) {
  INOUTRES = 2;
  EXPECT_EQ(IORESULT(), 2);
  EXPECT_EQ(INOUTRES, 0);
  EXPECT_EQ(IORESULT(), 0);
  EXPECT_EQ(ERRORADDR, nullptr);
}

class FinalFlush : public Lifecycle, public ::testing::WithParamInterface<int> {};

// A failed write in the exit sequence is never checked: the streams after it stay unwritten
// and the exit code stays as it was.
TEST_P(FinalFlush, FailureLeavesTheExitCodeAndStopsLaterStreams) {
  int error = GetParam();
  put(&OUTPUT, "dialogue");
  put(&ERROUTPUT, "e1");
  put(&STDERR, "e2");
  fake::queue_write_error(stdout_handle(), ERROR_NO_DATA);
  int code = fake::run_to_exit([error] {
    if (error == 0) DO_EXIT();
    HANDLEERRORADDRFRAME(error, FAILING_ADDRESS, nullptr);
  });
  EXPECT_EQ(code, error);
  EXPECT_EQ(INOUTRES, 101);
  EXPECT_EQ(fake::count_calls("WriteFile"), 1);
  EXPECT_EQ(standard_output(), "");
  EXPECT_EQ(fake::written(stderr_handle()), "");
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, FinalFlush, ::testing::Values(0, 106));

// A normal end whose dialogue output is lost at the final flush ends with 101, unless the
// pipe's reader went away; a report's number stays whatever becomes of the output.
TEST_F(Lifecycle, ALostFinalFlushOfOutputIsNoSuccess) {
  struct Case {
    const char* name;
    int error;   // the run-time error pending at exit; 0 for a normal end
    DWORD code;  // the failed write's code; 0 for a short write
    int exit_code;
  };
  const Case cases[] = {
      {"a full disk", 0, ERROR_DISK_FULL, 101},
      {"a device fault", 0, ERROR_GEN_FAILURE, 101},
      {"a short write", 0, 0, 101},
      {"a closed pipe", 0, ERROR_NO_DATA, 0},
      {"a closed pipe under Wine", 0, ERROR_PIPE_NOT_CONNECTED, 0},
      {"a broken pipe", 0, ERROR_BROKEN_PIPE, 0},
      {"a full disk after a report", 106, ERROR_DISK_FULL, 106},
      {"a short write after a report", 200, 0, 200},
  };
  for (const Case& c : cases) {
    runtime_state::reset();
    put(&OUTPUT, "dialogue");
    if (c.code == 0) {
      fake::queue_short_write(stdout_handle(), 3);
    } else {
      fake::queue_write_error(stdout_handle(), c.code);
    }
    int error = c.error;
    int code = fake::run_to_exit([error] {
      if (error == 0) DO_EXIT();
      HANDLEERRORADDRFRAME(error, FAILING_ADDRESS, nullptr);
    });
    EXPECT_EQ(code, c.exit_code) << c.name;
  }
  // only the dialogue's own stream counts: the others carry no output of the dialogue
  runtime_state::reset();
  put(&ERROUTPUT, "e1");
  fake::queue_write_error(stderr_handle(), ERROR_DISK_FULL);
  EXPECT_EQ(fake::run_to_exit([] { DO_EXIT(); }), 0);
}

TEST_F(Lifecycle, StreamsNotOpenForOutputAreSkippedByTheFinalFlush) {
  put(&ERROUTPUT, "never");
  ERROUTPUT.mode = MODE_CLOSED;
  put(&STDERR, "e2");
  int code = fake::run_to_exit([] { DO_EXIT(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(INOUTRES, 0);
  EXPECT_EQ(fake::written(stderr_handle()), "e2");
}

// A second run-time error inside the exit sequence enters it again: what was done is not
// repeated, a report for the new error is written, and its number is the exit code.
TEST_F(Lifecycle, ErrorInAnExitProcedureIsReportedAndNothingRunsTwice) {
  install_recording_modules();
  EXITPROC = [] {
    events.push_back("exit");
    HANDLEERRORADDRFRAME(7, reinterpret_cast<void*>(0x00407777), nullptr);
  };
  int code = fake::run_to_exit([] { HANDLEERRORADDRFRAME(106, FAILING_ADDRESS, nullptr); });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(events,
            (std::vector<std::string>{"exit", "final 4 saw 3", "final 3 saw 2", "final 1 saw 0"}));
  EXPECT_EQ(standard_output(), frameless_report(7, reinterpret_cast<void*>(0x00407777)));
}

TEST_F(Lifecycle, ErrorInAFinalisationFinalisesTheRestOnce) {
  install_recording_modules();
  INITFINAL.modules[3].final = [] {
    record_final(4);
    HANDLEERRORADDRFRAME(7, reinterpret_cast<void*>(0x00407777), nullptr);
  };
  int code = fake::run_to_exit([] { DO_EXIT(); });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(events, (std::vector<std::string>{"final 4 saw 3", "final 3 saw 2", "final 1 saw 0"}));
  EXPECT_EQ(standard_output(), frameless_report(7, reinterpret_cast<void*>(0x00407777)));
}

TEST_F(Lifecycle, ErrorWhileTheReportIsWrittenKeepsItsFirstLineAndAddsASecondReport) {
  // as the source-line backtrace does when its lookup fails: the plain line from then on
  BACKTRACESTRFUNC = [](void*, SHORTSTRING*) {
    BACKTRACESTRFUNC = SYSBACKTRACESTR;
    HANDLEERRORADDRFRAME(5, reinterpret_cast<void*>(0x00405555), nullptr);
  };
  int code = fake::run_to_exit([] { HANDLEERRORADDRFRAME(106, FAILING_ADDRESS, nullptr); });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(standard_output(), "Runtime error 106 at $0040ABCD\r\n" +
                                   frameless_report(5, reinterpret_cast<void*>(0x00405555)));
}

}  // namespace

namespace {

// The static objects' constructors run once every module is up, so that a run-time error in
// one is reported as any other: the modules are finalised and the report is written.
TEST_F(Lifecycle, StaticConstructorsRunAfterTheModulesAndMayFailWithAReport) {
  install_recording_modules();
  INITFINAL.initialized = 0;
  runtime_state::static_constructor = [] {
    events.push_back("constructor saw " + std::to_string(INITFINAL.initialized));
    HANDLEERRORADDRFRAME(200, FAILING_ADDRESS, nullptr);
  };
  int code = fake::run_to_exit([] { INITIALIZEMODULES(); });
  EXPECT_EQ(code, 200);
  const std::vector<std::string> expected = {"constructor saw 4", "final 4 saw 3", "final 3 saw 2",
                                             "final 1 saw 0"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(standard_output(), frameless_report(200, FAILING_ADDRESS));
}

// The destructors come after the exit procedures and before the modules' finalisation; a
// run-time error raised before they are registered runs none.
TEST_F(Lifecycle, StaticDestructorsRunAfterTheExitProceduresBeforeFinalisation) {
  install_recording_modules();
  EXITPROC = [] { events.push_back("exit procedure"); };
  STATICDESTRUCTORS = [] { events.push_back("destructors"); };
  EXPECT_EQ(fake::run_to_exit([] { DO_EXIT(); }), 0);
  const std::vector<std::string> expected = {"exit procedure", "destructors", "final 4 saw 3",
                                             "final 3 saw 2", "final 1 saw 0"};
  EXPECT_EQ(events, expected);
}

}  // namespace
