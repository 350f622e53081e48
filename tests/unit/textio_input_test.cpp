// Integer input: the grammar of one typed line, whole inputs as the dialogue reads them,
// refills that fail or end the input part-way, and the modes a stream may be read in.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "tests/support/string_stream.h"
#include "textio/textrec.h"

using textio_test::StringInput;

namespace {

const char CTRL_Z = '\x1a';

class TextInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
  }
};

// What follows a token: the token is the first run of bytes above 32, cut at 255.
std::string after_token(const std::string& input) {
  size_t start = 0;
  while (start < input.size() && static_cast<uint8_t>(input[start]) <= 32) ++start;
  size_t end = start;
  while (end < input.size() && end - start < 255 && static_cast<uint8_t>(input[end]) > 32) ++end;
  return input.substr(end);
}

struct LineCase {
  std::string line;  // typed for the dividend, without its line end
  int32_t value;
  uint16_t result;
  int32_t next;  // what the read after READLN_END gives when the line was accepted
};

const LineCase LINE_CASES[] = {
    {"  42", 42, 0, 99},
    {"\t42", 42, 0, 99},
    {"\x01\x02\x07"
     "42",
     42, 0, 99},
    {std::string("\0"
                 "42",
                 3),
     42, 0, 99},
    {"+7", 7, 0, 99},
    {"-0", 0, 0, 99},
    {"007", 7, 0, 99},
    {"$1F", 31, 0, 99},
    {"0x1F", 31, 0, 99},
    {"0X1F", 31, 0, 99},
    {"x1F", 31, 0, 99},
    {"X1F", 31, 0, 99},
    {"$ff", 255, 0, 99},
    {"$fF", 255, 0, 99},
    {"-0x1F", -31, 0, 99},
    {"%101", 5, 0, 99},
    {"&17", 15, 0, 99},
    {"2147483647", 2147483647, 0, 99},
    {"2147483648", 0, 106, 0},
    {"+2147483648", 0, 106, 0},
    {"-2147483649", 0, 106, 0},
    {"4294967295", 0, 106, 0},
    {"-2147483648", INT32_MIN, 0, 99},
    {"-0000000000002147483648", INT32_MIN, 0, 99},
    {"$7FFFFFFF", INT32_MAX, 0, 99},
    {"$80000000", INT32_MIN, 0, 99},
    {"-$80000000", INT32_MIN, 0, 99},
    {"$FFFFFFFF", -1, 0, 99},
    {"+$FFFFFFFF", -1, 0, 99},
    {"-$1", -1, 0, 99},
    {"-$FFFFFFFF", 1, 0, 99},
    {"$100000000", 0, 106, 0},
    {"%" + std::string(32, '1'), -1, 0, 99},
    {"&37777777777", -1, 0, 99},
    {"%" + std::string(33, '1'), 0, 106, 0},
    {"&40000000000", 0, 106, 0},
    {"12abc", 0, 106, 0},
    {"1F", 0, 106, 0},
    {"1.5", 0, 106, 0},
    {"1,000", 0, 106, 0},
    {"&8", 0, 106, 0},
    {"%2", 0, 106, 0},
    {"00x1F", 0, 106, 0},
    {"$", 0, 106, 0},
    {"%", 0, 106, 0},
    {"&", 0, 106, 0},
    {"x", 0, 106, 0},
    {"0x", 0, 106, 0},
    {"+", 0, 106, 0},
    {"-", 0, 106, 0},
    {"- 5", 0, 106, 0},
    {"$-1", 0, 106, 0},
    {"+-5", 0, 106, 0},
    {"--5", 0, 106, 0},
    {"12 34", 12, 0, 99},
    {"", 99, 0, 0},  // the empty line is skipped: the number comes from the next line
    {std::string(300, '1'), 0, 106, 0},
    {std::string(254, '0') + "5", 5, 0, 99},
    {std::string(255, '0') + "7", 0, 0, 99},  // the token is the zeros; the 7 is discarded
    {std::string("1") + CTRL_Z + "2", 1, 0, 0},
};

// The line, then 99 on a line of its own: each line is read and its rest discarded, as the
// dialogue does; the unread bytes start where the token ended.
TEST_F(TextInput, GrammarOfTheDividendLine) {
  for (const LineCase& c : LINE_CASES) {
    const std::string input = c.line + "\r\n99\r\n";
    StringInput in({input});
    INOUTRES = 0;
    int32_t value = 55;
    READ_TEXT_SINT(in.stream(), &value);
    const std::string shown = c.line.size() > 40 ? c.line.substr(0, 40) + "..." : c.line;
    EXPECT_EQ(value, c.value) << "line \"" << shown << "\"";
    EXPECT_EQ(INOUTRES, c.result) << "line \"" << shown << "\"";
    EXPECT_EQ(in.unread(), after_token(input)) << "line \"" << shown << "\"";
    if (c.result != 0) continue;
    READLN_END(in.stream());
    READ_TEXT_SINT(in.stream(), &value);
    EXPECT_EQ(value, c.next) << "line after \"" << shown << "\"";
    EXPECT_EQ(INOUTRES, 0);
  }
}

TEST_F(TextInput, TokenContinuesAcrossARefill) {
  StringInput in({"  12", "34\r\n"});
  int32_t value = 0;
  READ_TEXT_SINT(in.stream(), &value);
  EXPECT_EQ(value, 1234);
  EXPECT_EQ(in.refills(), 2);
  EXPECT_EQ(in.unread(), "\r\n");
}

// One read on the platform: bytes, or a failure with an error code.
struct Read {
  std::string bytes;
  DWORD error;
};

void queue(HANDLE handle, const std::vector<Read>& reads) {
  for (const Read& r : reads) {
    if (r.error != 0)
      fake::queue_read_error(handle, r.error);
    else if (r.bytes.empty())
      fake::queue_read_eof(handle);
    else
      fake::queue_read(handle, r.bytes);
  }
}

// The dialogue's five reads on standard input, stopping at the first pending number as its
// I/O check would.
struct DialogueReads {
  int32_t n = 0;
  int32_t d = 0;
  bool d_read = false;
  uint16_t result = 0;
};

DialogueReads read_as_the_dialogue_does() {
  DialogueReads r;
  READ_TEXT_SINT(GET_INPUT(), &r.n);
  if ((r.result = INOUTRES) != 0) return r;
  READLN_END(GET_INPUT());
  if ((r.result = INOUTRES) != 0) return r;
  r.d_read = true;
  READ_TEXT_SINT(GET_INPUT(), &r.d);
  if ((r.result = INOUTRES) != 0) return r;
  READLN_END(GET_INPUT());
  if ((r.result = INOUTRES) != 0) return r;
  READLN_END(GET_INPUT());
  r.result = INOUTRES;
  return r;
}

TEST_F(TextInput, WholeInputAsTheDialogueReadsIt) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    int32_t n;
    int32_t d;
    bool d_read;
    uint16_t result;
    int read_calls;  // end of input is not remembered; a Ctrl-Z is
  };
  const Case cases[] = {
      {"empty", {}, 0, 0, true, 0, 5},
      {"7 LF", {{"7\n", 0}}, 7, 0, true, 0, 4},
      {"7 LF 2 LF", {{"7\n2\n", 0}}, 7, 2, true, 0, 2},
      {"7 LF 2", {{"7\n2", 0}}, 7, 2, true, 0, 4},
      {"closed pipe", {{"7\r\n2\r\n", 0}, {"", ERROR_BROKEN_PIPE}}, 7, 2, true, 0, 2},
      {"two numbers on a line", {{"12 34\r\n5\r\n", 0}}, 12, 5, true, 0, 2},
      {"empty line", {{"12\r\n\r\n34\r\n", 0}}, 12, 34, true, 0, 2},
      {"lone CR", {{"12\r34\r\n", 0}}, 12, 34, true, 0, 2},
      {"LF alone", {{"12\n34\n", 0}}, 12, 34, true, 0, 2},
      {"Ctrl-Z first", {{"\x1a\r\n5\r\n", 0}}, 0, 0, true, 0, 1},
      {"Ctrl-Z after the number", {{"12\x1a\r\n", 0}}, 12, 0, true, 0, 1},
      {"300 blanks", {{std::string(300, ' ') + "8\r\n4\r\n", 0}}, 8, 4, true, 0, 3},
  };
  for (const Case& c : cases) {
    fake::reset();
    SYSINITSTDIO();
    INOUTRES = 0;
    queue(STDINPUTHANDLE, c.reads);
    DialogueReads r = read_as_the_dialogue_does();
    EXPECT_EQ(r.n, c.n) << c.name;
    EXPECT_EQ(r.d, c.d) << c.name;
    EXPECT_EQ(r.d_read, c.d_read) << c.name;
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(fake::count_calls("ReadFile"), c.read_calls) << c.name;
  }
}

// The handle is stored untested at start-up: the first read fails, and the dialogue's I/O
// check ends it there.
TEST_F(TextInput, InvalidStandardInputFailsTheFirstRead) {
  fake::set_std_handle(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
  SYSINITSTDIO();
  INOUTRES = 0;
  DialogueReads r = read_as_the_dialogue_does();
  EXPECT_EQ(r.n, 0);
  EXPECT_FALSE(r.d_read);
  EXPECT_EQ(r.result, 6);
  EXPECT_EQ(ERRNO, 0);
  EXPECT_EQ(fake::count_calls("ReadFile"), 1);
}

// A refill that fails part-way through a number: what was collected counts, unless it is
// no number; a closed pipe and end of input are no failure.
TEST_F(TextInput, RefillThatFailsOrEndsDuringARead) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    int32_t value;
    uint16_t result;
  };
  const Case cases[] = {
      {"inside a number", {{"12", 0}, {"", ERROR_INVALID_HANDLE}}, 12, 6},
      {"inside a number, code converted", {{"12", 0}, {"", ERROR_GEN_FAILURE}}, 12, 162},
      {"inside no number", {{"1x", 0}, {"", ERROR_INVALID_HANDLE}}, 0, 106},
      {"after a sign alone", {{"-", 0}, {"", ERROR_INVALID_HANDLE}}, 0, 106},
      {"pipe closed inside a number", {{"12", 0}, {"", ERROR_BROKEN_PIPE}}, 12, 0},
      {"end of input inside a number", {{"12", 0}, {"", 0}}, 12, 0},
      {"while skipping blanks", {{" \r\n", 0}, {"", ERROR_INVALID_HANDLE}}, 0, 6},
      {"pipe closed while skipping", {{" \r\n", 0}, {"", ERROR_BROKEN_PIPE}}, 0, 0},
      {"at once", {{"", ERROR_ACCESS_DENIED}}, 0, 5},
  };
  for (const Case& c : cases) {
    fake::reset();
    SYSINITSTDIO();
    INOUTRES = 0;
    queue(STDINPUTHANDLE, c.reads);
    int32_t value = 55;
    READ_TEXT_SINT(&INPUT, &value);
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(INOUTRES, c.result) << c.name;
    EXPECT_EQ(ERRNO, 0) << c.name;
    EXPECT_GE(INPUT.buf_pos, INPUT.buf_end) << c.name << ": the buffer is left empty";
  }
}

TEST_F(TextInput, CtrlZIsNeverConsumed) {
  StringInput in({std::string(3, ' ') + CTRL_Z + "5\r\n"});
  int32_t value = 55;
  for (int i = 0; i < 3; ++i) {
    READ_TEXT_SINT(in.stream(), &value);
    READLN_END(in.stream());
  }
  EXPECT_EQ(value, 0);
  EXPECT_EQ(INOUTRES, 0);
  EXPECT_EQ(in.unread(), std::string(1, CTRL_Z) + "5\r\n");
  EXPECT_EQ(in.refills(), 1);
}

// READLN_END refills before it looks behind a CR, so CR LF split by a refill is one line end.
TEST_F(TextInput, LineEndAcrossARefill) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string unread;  // after the line end
    int32_t next;
  };
  const Case cases[] = {
      {"CR, then LF in the next refill", {"12\r", "\n5\r\n"}, "5\r\n", 5},
      {"CR, then the next line", {"12\r", "5\r\n"}, "5\r\n", 5},
      {"CR, then end of input", {"12\r"}, "", 0},
      {"CR, then Ctrl-Z",
       {"12\r",
        "\x1a"
        "5"},
       "\x1a"
       "5",
       0},
      {"rest of the line in two refills", {"12 ab", "cd\n7\n"}, "7\n", 7},
  };
  for (const Case& c : cases) {
    StringInput in(c.chunks);
    INOUTRES = 0;
    int32_t value = 0;
    READ_TEXT_SINT(in.stream(), &value);
    ASSERT_EQ(value, 12) << c.name;
    READLN_END(in.stream());
    EXPECT_EQ(INOUTRES, 0) << c.name;
    EXPECT_EQ(in.unread(), c.unread) << c.name;
    READ_TEXT_SINT(in.stream(), &value);
    EXPECT_EQ(value, c.next) << c.name;
  }
}

TEST_F(TextInput, FailedRefillEndsTheDiscardingOfALine) {
  SYSINITSTDIO();
  INOUTRES = 0;
  queue(STDINPUTHANDLE, {{"12 and more", 0}, {"", ERROR_INVALID_HANDLE}});
  int32_t value = 0;
  READ_TEXT_SINT(&INPUT, &value);
  EXPECT_EQ(INOUTRES, 0);
  READLN_END(&INPUT);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(INOUTRES, 6);
  EXPECT_EQ(fake::count_calls("ReadFile"), 2);
}

// Only a stream open for input is read; the others are left exactly as they were.
TEST_F(TextInput, ReadsCheckTheModeFirst) {
  struct Case {
    int32_t mode;
    uint16_t pending;
    bool readable;
    uint16_t result;
  };
  const Case cases[] = {
      {MODE_INPUT, 0, true, 0},     {MODE_OUTPUT, 0, false, 104}, {MODE_APPEND, 0, false, 104},
      {MODE_CLOSED, 0, false, 103}, {MODE_INOUT, 0, false, 103},  {0, 0, false, 103},
      {0x1234, 0, false, 103},      {MODE_INPUT, 42, false, 42},  {MODE_OUTPUT, 42, false, 42},
  };
  for (const Case& c : cases) {
    StringInput in({"5\r\n"});
    in.stream()->mode = c.mode;
    const TEXTREC before = *in.stream();

    INOUTRES = c.pending;
    EXPECT_EQ(CHECKREAD(in.stream()), c.readable) << "mode " << std::hex << c.mode;
    EXPECT_EQ(INOUTRES, c.result) << "mode " << std::hex << c.mode;
    EXPECT_EQ(in.refills(), c.readable ? 1 : 0) << "an empty buffer is refilled";
    if (c.readable) continue;
    EXPECT_EQ(memcmp(&before, in.stream(), sizeof before), 0);

    INOUTRES = c.pending;
    int32_t value = 55;
    READ_TEXT_SINT(in.stream(), &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(INOUTRES, c.result);
    INOUTRES = c.pending;
    READLN_END(in.stream());
    EXPECT_EQ(INOUTRES, c.result);
    EXPECT_EQ(memcmp(&before, in.stream(), sizeof before), 0) << "mode " << std::hex << c.mode;
  }
}

TEST_F(TextInput, CheckReadRefillsOnlyAnEmptyBuffer) {
  StringInput in({"5", "6"});
  EXPECT_TRUE(CHECKREAD(in.stream()));
  EXPECT_TRUE(CHECKREAD(in.stream()));
  EXPECT_EQ(in.refills(), 1);
  EXPECT_EQ(in.unread(), "56");
}

}  // namespace
