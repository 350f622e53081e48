// The operating-system primitives of the text layer and the mapping of the operating
// system's error codes into the pending I/O result.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "textio/textrec.h"

namespace {

// INOUTRES, ERRNO and the fake platform's handles, queued results and call log all outlive a test,
// so each test starts by clearing them; a number left pending would otherwise leak into the next
// test's expectations.
class OsError : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
  }
};

TEST_F(OsError, ErrorCodesMapIntoThePendingResult) {
  struct Case {
    int32_t code;
    uint16_t result;
  };
  // Three kinds of mapping are pinned. Codes 19 to 31 move up by 131, so 19 gives 150 and 31 gives
  // 162, while their neighbour 18 stays as it is. Codes 32, 145 and 183 become 5, and others such
  // as 33 or 109 pass unchanged. A code wider than 16 bits keeps its low half: 0x12345 gives
  // 0x2345.
  const Case cases[] = {
      {2, 2},   {5, 5},     {6, 6},     {18, 18},   {19, 150},    {25, 156},         {31, 162},
      {32, 5},  {33, 33},   {109, 109}, {144, 144}, {145, 5},     {146, 146},        {182, 182},
      {183, 5}, {184, 184}, {232, 232}, {233, 233}, {0x10005, 5}, {0x12345, 0x2345},
  };
  for (const Case& c : cases) {
    INOUTRES = 42;  // replaced, whatever was pending
    ERRNO = c.code;
    ERRNO2INOUTRES();
    EXPECT_EQ(INOUTRES, c.result) << "code " << c.code;
    EXPECT_EQ(ERRNO, 0) << "code " << c.code;
  }
}

TEST_F(OsError, WriteGivesTheCountAndMapsAFailure) {
  HANDLE pipe = fake::add_handle(FILE_TYPE_PIPE);
  EXPECT_EQ(DO_WRITE(pipe, "abcd", 4), 4);
  EXPECT_EQ(INOUTRES, 0);
  fake::queue_short_write(pipe, 2);
  // The count is the sole sign of a short write, since INOUTRES stays 0; a caller has to compare
  // it with what it asked for.
  EXPECT_EQ(DO_WRITE(pipe, "efgh", 4), 2) << "a short write is no failure of the call";
  EXPECT_EQ(INOUTRES, 0);
  fake::queue_write_error(pipe, ERROR_WRITE_PROTECT);
  // ERROR_WRITE_PROTECT is code 19, which the mapping turns into 150.
  EXPECT_EQ(DO_WRITE(pipe, "ijkl", 4), 0);
  EXPECT_EQ(INOUTRES, 150);
  EXPECT_EQ(ERRNO, 0);
  EXPECT_EQ(fake::written(pipe), "abcdef");
}

// End of input and a closed pipe both give 0 bytes without a failure.
TEST_F(OsError, ReadGivesTheBytesOrZero) {
  struct Case {
    const char* name;
    void (*script)(HANDLE);
    int32_t got;
    uint16_t result;
  };
  // A broken pipe is code 109, which the mapping would pass on as 109, so DO_READ has to treat it
  // as end of input before any mapping. ERROR_READ_FAULT is 30 and gives 161 by the same step of
  // 131.
  const Case cases[] = {
      {"bytes", [](HANDLE h) { fake::queue_read(h, "42\r\n"); }, 4, 0},
      {"end of input", [](HANDLE h) { fake::queue_read_eof(h); }, 0, 0},
      {"writer closed the pipe", [](HANDLE h) { fake::queue_read_error(h, ERROR_BROKEN_PIPE); }, 0,
       0},
      {"invalid handle", [](HANDLE h) { fake::queue_read_error(h, ERROR_INVALID_HANDLE); }, 0, 6},
      {"device fault", [](HANDLE h) { fake::queue_read_error(h, ERROR_READ_FAULT); }, 0, 161},
  };
  for (const Case& c : cases) {
    fake::reset();
    INOUTRES = 0;
    HANDLE pipe = fake::add_handle(FILE_TYPE_PIPE);
    c.script(pipe);
    char buffer[256];
    EXPECT_EQ(DO_READ(pipe, buffer, sizeof buffer), c.got) << c.name;
    EXPECT_EQ(INOUTRES, c.result) << c.name;
    EXPECT_EQ(ERRNO, 0) << c.name;
  }
}

TEST_F(OsError, ClosedPipeLeavesAPendingNumberAlone) {
  HANDLE pipe = fake::add_handle(FILE_TYPE_PIPE);
  fake::queue_read_error(pipe, ERROR_BROKEN_PIPE);
  // A number from an earlier operation has to survive: end of input neither sets INOUTRES nor
  // clears it.
  INOUTRES = 106;
  char buffer[16];
  EXPECT_EQ(DO_READ(pipe, buffer, sizeof buffer), 0);
  EXPECT_EQ(INOUTRES, 106);
}

TEST_F(OsError, OnlyACharacterDeviceIsADevice) {
  struct Case {
    HANDLE handle;
    bool device;
  };
  const Case cases[] = {
      {fake::add_handle(FILE_TYPE_CHAR), true},
      {fake::add_handle(FILE_TYPE_PIPE), false},
      {fake::add_handle(FILE_TYPE_DISK), false},
      {fake::add_handle(FILE_TYPE_UNKNOWN), false},
      {0, false},
      {INVALID_HANDLE_VALUE, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DO_ISDEVICE(c.handle), c.device) << "handle " << c.handle;
}

TEST_F(OsError, CloseLeavesACharacterDeviceOpen) {
  const DWORD types[] = {FILE_TYPE_DISK, FILE_TYPE_PIPE, FILE_TYPE_CHAR};
  for (DWORD type : types) {
    fake::reset();
    // Added after the reset, which starts the call log afresh, so the count below covers this one
    // close.
    HANDLE handle = fake::add_handle(type);
    DO_CLOSE(handle);
    EXPECT_EQ(fake::count_calls("CloseHandle"), type == FILE_TYPE_CHAR ? 0 : 1) << "type " << type;
  }
}

}  // namespace
