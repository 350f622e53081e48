// The report of a run-time error, the stack dump over frame chains built in memory, its
// guarded walk, the plain backtrace line and fixed-width hexadecimal.
#include <stdint.h>
#include <sys/mman.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/system.h"
#include "tests/support/fake_platform.h"
#include "tests/support/runtime_state.h"
#include "textio/textrec.h"

namespace {

HANDLE stdout_handle() { return fake::std_handle(STD_OUTPUT_HANDLE); }
std::string standard_output() { return fake::written(stdout_handle()); }

void* address_of(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

std::string plain_line(uint32_t value) {
  char line[16];
  std::snprintf(line, sizeof line, "  $%08X\r\n", value);
  return line;
}

// A frame as the stack holds it: the caller's frame, then the return address into the caller.
struct Frame {
  Frame* caller;
  void* return_address;
};

const uint32_t FIRST_RETURN = 0x00401000;

// A chain of frames at ascending addresses, as a stack that grows down leaves them; frame i
// returns to FIRST_RETURN + i, and the last one has a null caller link.
// The links point into the chain itself: build it where it stays, never copy it.
struct Chain {
  Frame frames[300];
  Frame* build(int length) {
    for (int i = 0; i < length; ++i)
      frames[i] = {i + 1 < length ? &frames[i + 1] : nullptr, address_of(FIRST_RETURN + i)};
    return frames;
  }
};

class Report : public ::testing::Test {
 protected:
  void SetUp() override { runtime_state::reset(); }
  void TearDown() override { runtime_state::reset(); }

  // Reopens the five streams with standard output on a handle of that file type.
  static void standard_output_on(DWORD file_type) {
    fake::set_std_handle(STD_OUTPUT_HANDLE, fake::add_handle(file_type));
    SYSINITSTDIO();
  }
};

struct ShapeCase {
  DWORD file_type;
  int writes;  // WriteFile calls on standard output
};

class ReportShape : public Report, public ::testing::WithParamInterface<ShapeCase> {};

// Four lines: the error, the failing address's own line, one caller, an empty line. A
// console gets the dialogue's line and each report line as written; a pipe gets OUTPUT's
// text and then the report, at exit.
TEST_P(ReportShape, FourLinesAfterTheDialogueText) {
  standard_output_on(GetParam().file_type);
  SHORTSTRING prompt;
  ss_assign_cstr(&prompt, "Inserisci dividendo:  ");
  WRITE_TEXT_STRING(0, &OUTPUT, &prompt);
  WRITE_LINE_END(&OUTPUT);
  static Chain chain;
  chain.build(1);

  int code =
      fake::run_to_exit([] { HANDLEERRORADDRFRAME(106, address_of(0x0040ABCD), chain.frames); });

  EXPECT_EQ(code, 106);
  EXPECT_EQ(standard_output(),
            "Inserisci dividendo:  \r\n"
            "Runtime error 106 at $0040ABCD\r\n"
            "  $0040ABCD\r\n"
            "  $00401000\r\n"
            "\r\n");
  EXPECT_EQ(fake::count_calls("WriteFile"), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(Report, ReportShape,
                         ::testing::Values(ShapeCase{FILE_TYPE_CHAR, 5},
                                           ShapeCase{FILE_TYPE_PIPE, 2},
                                           ShapeCase{FILE_TYPE_DISK, 2}));

// The further lines the hook gives follow the line of their address, in the error's line and
// in the dump alike, until it gives false; here an address has as many as its last digit.
void* hooked_address;
int hooked_lines;
void numbered_line(void* address, SHORTSTRING* line) {
  hooked_address = address;
  hooked_lines = 0;
  SYSBACKTRACESTR(address, line);
}
bool next_line(SHORTSTRING* line) {
  if (hooked_lines == static_cast<int>(reinterpret_cast<uintptr_t>(hooked_address) & 0xF))
    return false;
  SYSBACKTRACESTR(hooked_address, line);
  ss_append_cstr(line, "  caller ");
  SHORTSTRING digit = {1, {static_cast<char>('1' + hooked_lines++)}};
  ss_append_ss(line, &digit);
  return true;
}

TEST_F(Report, EachFurtherLineOfAnAddressFollowsItsLine) {
  standard_output_on(FILE_TYPE_PIPE);
  BACKTRACESTRFUNC = numbered_line;
  BACKTRACENEXTFUNC = next_line;
  static Chain chain;
  chain.build(3);
  chain.frames[1].return_address = address_of(0x00401010);

  int code =
      fake::run_to_exit([] { HANDLEERRORADDRFRAME(200, address_of(0x0040ABC2), chain.frames); });

  EXPECT_EQ(code, 200);
  EXPECT_EQ(standard_output(),
            "Runtime error 200 at $0040ABC2\r\n"
            "  $0040ABC2\r\n"
            "  $0040ABC2  caller 1\r\n"
            "  $0040ABC2  caller 2\r\n"
            "  $00401000\r\n"
            "  $00401010\r\n"
            "  $00401002\r\n"
            "  $00401002  caller 1\r\n"
            "  $00401002  caller 2\r\n"
            "\r\n");
}

TEST_F(Report, FirstLineNamesTheNumberInDecimalAndTheAddressInEightDigits) {
  struct Case {
    int32_t number;
    uint32_t address;
    const char* line;
  };
  const Case cases[] = {{1, 0x10, "Runtime error 1 at $00000010\r\n"},
                        {215, 0x08049A6B, "Runtime error 215 at $08049A6B\r\n"},
                        {65535, 0xFFFFFFF0, "Runtime error 65535 at $FFFFFFF0\r\n"}};
  for (const Case& c : cases) {
    runtime_state::reset();
    int code =
        fake::run_to_exit([&c] { HANDLEERRORADDRFRAME(c.number, address_of(c.address), nullptr); });
    EXPECT_EQ(code, c.number);
    EXPECT_EQ(standard_output(), c.line + plain_line(c.address) + "\r\n");
  }
}

// A long report on any handle comes after the text the body left in OUTPUT without a line
// end, and its bytes stay together, though STDOUT writes its buffer out each time it fills.
TEST_F(Report, ALongReportFollowsTheTextLeftInOutput) {
  for (DWORD file_type : {FILE_TYPE_CHAR, FILE_TYPE_PIPE, FILE_TYPE_DISK}) {
    SCOPED_TRACE(file_type);
    runtime_state::reset();
    standard_output_on(file_type);
    SHORTSTRING prompt;
    ss_assign_cstr(&prompt, "caso? ");
    WRITE_TEXT_STRING(0, &OUTPUT, &prompt);
    static Chain chain;
    chain.build(40);
    int code =
        fake::run_to_exit([] { HANDLEERRORADDRFRAME(200, address_of(0x0040ABCD), chain.frames); });
    EXPECT_EQ(code, 200);
    std::string report = "Runtime error 200 at $0040ABCD\r\n" + plain_line(0x0040ABCD);
    // a console writes each line at its end, and sees nine lines of the dump
    int lines = file_type == FILE_TYPE_CHAR ? 9 : 40;
    for (int i = 0; i < lines; ++i) report += plain_line(FIRST_RETURN + i);
    report += "\r\n";
    if (file_type != FILE_TYPE_CHAR) ASSERT_GT(report.size(), 256u) << "longer than a buffer";
    EXPECT_EQ(standard_output(), "caso? " + report);
  }
}

// A failing flush of OUTPUT before the report leaves the handle failing: no report follows,
// and the exit code stays the error's.
TEST_F(Report, NoReportAfterOutputsTextCouldNotBeWritten) {
  SHORTSTRING prompt;
  ss_assign_cstr(&prompt, "caso? ");
  WRITE_TEXT_STRING(0, &OUTPUT, &prompt);
  fake::queue_write_error(stdout_handle(), ERROR_DISK_FULL);
  int code = fake::run_to_exit([] { HANDLEERRORADDRFRAME(200, address_of(0x0040ABCD), nullptr); });
  EXPECT_EQ(code, 200);
  EXPECT_EQ(fake::count_calls("WriteFile"), 1);
  EXPECT_EQ(standard_output(), "");
}

// The line of a fault's own address is composed with BACKTRACEEXACT set, and every other line
// without it; a processor exception is reported even at address 0, where control went when a
// null function pointer was called.
TEST_F(Report, OnlyTheLineOfAFaultsOwnAddressIsExact) {
  struct Case {
    const char* name;
    bool fault;
    uint32_t address;
    const char* seen;  // per backtrace line: 'E' composed exact, '-' not
  };
  const Case cases[] = {
      {"a fault", true, 0x0040ABCD, "E--"},
      {"a fault at address 0", true, 0, "E--"},
      {"an error raised by a check", false, 0x0040ABCD, "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_state::reset();
    static std::string seen;
    seen.clear();
    BACKTRACESTRFUNC = [](void* address, SHORTSTRING* line) {
      seen += BACKTRACEEXACT ? 'E' : '-';
      SYSBACKTRACESTR(address, line);
    };
    static Chain chain;
    chain.build(2);
    static bool fault;
    static uint32_t address;
    fault = c.fault;
    address = c.address;
    int code = fake::run_to_exit([] {
      // as the resumption after a processor exception enters the error entry
      ERRORFAULT = fault;
      HANDLEERRORADDRFRAME(216, address_of(address), chain.frames);
    });
    EXPECT_EQ(code, 216);
    EXPECT_EQ(seen, c.seen);
    EXPECT_FALSE(BACKTRACEEXACT);
    EXPECT_EQ(standard_output(), "Runtime error 216 at $" + plain_line(address).substr(3) +
                                     plain_line(address) + plain_line(FIRST_RETURN) +
                                     plain_line(FIRST_RETURN + 1) + "\r\n");
  }
  // an error raised by a check after a fault is no fault: without an address, no report
  runtime_state::reset();
  ERRORFAULT = true;
  EXPECT_EQ(fake::run_to_exit([] { HANDLEERRORFRAME(5, nullptr); }), 5);
  EXPECT_FALSE(ERRORFAULT);
  EXPECT_EQ(standard_output(), "");
}

struct DumpCase {
  const char* name;
  DWORD file_type;
  int length;        // frames in the chain
  int bend_at = -1;  // this frame's caller link points back to frame bend_to
  int bend_to = -1;
  int no_return_at = -1;  // this frame's return address is null
  int lines;              // lines the dump writes
};

class Dump : public Report, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(Dump, WritesOneLinePerReturnAddressUntilTheChainOrTheLimitEnds) {
  const DumpCase& c = GetParam();
  static Chain chain;
  chain.build(c.length);
  if (c.bend_at >= 0) chain.frames[c.bend_at].caller = &chain.frames[c.bend_to];
  if (c.no_return_at >= 0) chain.frames[c.no_return_at].return_address = nullptr;
  TEXTREC stream;
  HANDLE handle = fake::add_handle(c.file_type);
  OPENSTDIO(&stream, MODE_OUTPUT, handle);

  DUMP_STACK(&stream, c.length == 0 ? nullptr : chain.frames);
  FLUSH(&stream);

  std::string expected;
  for (int i = 0; i < c.lines; ++i) expected += plain_line(FIRST_RETURN + i);
  EXPECT_EQ(fake::written(handle), expected);
  EXPECT_EQ(INOUTRES, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Report, Dump,
    ::testing::Values(DumpCase{"DeviceStopsAfterNineLines", FILE_TYPE_CHAR, 20, -1, -1, -1, 9},
                      DumpCase{"DeviceWithNineFrames", FILE_TYPE_CHAR, 9, -1, -1, -1, 9},
                      DumpCase{"DeviceShortChain", FILE_TYPE_CHAR, 5, -1, -1, -1, 5},
                      DumpCase{"PipeStopsAfter257Lines", FILE_TYPE_PIPE, 300, -1, -1, -1, 257},
                      DumpCase{"FileStopsAfter257Lines", FILE_TYPE_DISK, 258, -1, -1, -1, 257},
                      DumpCase{"PipeWith257Frames", FILE_TYPE_PIPE, 257, -1, -1, -1, 257},
                      DumpCase{"PipeGoesPastTheDeviceLimit", FILE_TYPE_PIPE, 20, -1, -1, -1, 20},
                      DumpCase{"StopsAtAFrameBelowThePrevious", FILE_TYPE_PIPE, 20, 2, 1, -1, 3},
                      DumpCase{"StopsAtAFrameEqualToThePrevious", FILE_TYPE_PIPE, 20, 2, 2, -1, 3},
                      DumpCase{"StopsAtANullReturnAddress", FILE_TYPE_PIPE, 20, -1, -1, 3, 3},
                      DumpCase{"NullFrameWritesNothing", FILE_TYPE_PIPE, 0, -1, -1, -1, 0}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// A stack may lie on both sides of 0x80000000: addresses compare unsigned.
TEST_F(Report, DumpFollowsAChainAcross2GiB) {
  const uintptr_t boundary = 0x80000000u;
  void* pages = mmap(reinterpret_cast<void*>(boundary - 4096), 8192, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (pages != reinterpret_cast<void*>(boundary - 4096))
    GTEST_SKIP() << "the pages at 2 GiB are taken";
  Frame* below = reinterpret_cast<Frame*>(boundary - sizeof(Frame));
  Frame* above = reinterpret_cast<Frame*>(boundary);
  *below = {above, address_of(FIRST_RETURN)};
  *above = {nullptr, address_of(FIRST_RETURN + 1)};
  TEXTREC stream;
  HANDLE handle = fake::add_handle(FILE_TYPE_PIPE);
  OPENSTDIO(&stream, MODE_OUTPUT, handle);

  DUMP_STACK(&stream, below);
  FLUSH(&stream);

  EXPECT_EQ(fake::written(handle), plain_line(FIRST_RETURN) + plain_line(FIRST_RETURN + 1));
  munmap(pages, 8192);
}

// Both ways a backtrace line can fail: an error raised at an address, and a failed I/O check.
struct GuardCase {
  const char* name;
  void (*raise)();
};

class Guard : public Report, public ::testing::WithParamInterface<GuardCase> {};

int backtrace_calls;
void (*raise_in_backtrace)();

// The failing address's own line and the first dump line are written, then the second dump
// line fails: the dump ends there, the report keeps its empty line, the exit code stays.
TEST_P(Guard, ErrorInsideTheWalkEndsOnlyTheDump) {
  static Chain chain;
  chain.build(5);
  backtrace_calls = 0;
  raise_in_backtrace = GetParam().raise;
  BACKTRACESTRFUNC = [](void* address, SHORTSTRING* line) {
    if (++backtrace_calls == 3) raise_in_backtrace();
    SYSBACKTRACESTR(address, line);
  };

  int code =
      fake::run_to_exit([] { HANDLEERRORADDRFRAME(106, address_of(0x0040ABCD), chain.frames); });

  EXPECT_EQ(code, 106);
  EXPECT_EQ(standard_output(), "Runtime error 106 at $0040ABCD\r\n" + plain_line(0x0040ABCD) +
                                   plain_line(FIRST_RETURN) + "\r\n");
  EXPECT_NE(ERRORCODE, 106);  // the entry stored the second error before it ended the walk

  // once the walk is over, an error ends the program again
  runtime_state::reset();
  code = fake::run_to_exit([] { HANDLEERRORADDRFRAME(9, address_of(0x00409999), nullptr); });
  EXPECT_EQ(code, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Report, Guard,
    ::testing::Values(GuardCase{"ErrorAtAnAddress",
                                [] { HANDLEERRORADDRFRAME(216, address_of(0x00402160), nullptr); }},
                      GuardCase{"FailedIoCheck",
                                [] {
                                  INOUTRES = 2;
                                  IOCHECK();
                                }}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(Report, HexStrGivesExactlyTheDigitsAsked) {
  struct Case {
    uint32_t value;
    int32_t digits;
    const char* text;
  };
  const Case cases[] = {{0x0040ABCD, 8, "0040ABCD"},
                        {0xDEADBEEF, 8, "DEADBEEF"},
                        {0xDEADBEEF, 4, "BEEF"},
                        {0xabcdef12, 8, "ABCDEF12"},
                        {0, 8, "00000000"},
                        {0x12, 10, "0000000012"},
                        {0x12, 0, ""},
                        {0x12, -3, ""}};
  for (const Case& c : cases) {
    SHORTSTRING s;
    HEXSTR(c.value, c.digits, &s);
    EXPECT_EQ(std::string(s.text, s.len), c.text) << c.value << " " << c.digits;
  }
}

TEST_F(Report, PlainBacktraceLineIsTwoBlanksDollarAndEightDigits) {
  SHORTSTRING line;
  SYSBACKTRACESTR(address_of(0x0040ABCD), &line);
  EXPECT_EQ(std::string(line.text, line.len), "  $0040ABCD");
  SYSBACKTRACESTR(nullptr, &line);
  EXPECT_EQ(std::string(line.text, line.len), "  $00000000");
}

TEST_F(Report, CallerCellsOfAFrameAndOfNoFrame) {
  static Chain chain;
  chain.build(2);
  EXPECT_EQ(GET_CALLER_FRAME(chain.frames), &chain.frames[1]);
  EXPECT_EQ(GET_CALLER_ADDR(chain.frames), address_of(FIRST_RETURN));
  EXPECT_EQ(GET_CALLER_FRAME(&chain.frames[1]), nullptr);
  EXPECT_EQ(GET_CALLER_FRAME(nullptr), nullptr);
  EXPECT_EQ(GET_CALLER_ADDR(nullptr), nullptr);
}

}  // namespace
