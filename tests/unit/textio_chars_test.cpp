// Character and line input, the end-of-file and end-of-line tests, and character and
// hexadecimal output, over streams on strings.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "tests/support/string_stream.h"
#include "textio/textrec.h"

using textio_test::StringInput;
using textio_test::StringOutput;

namespace {

class TextChars : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
  }
};

std::string text(const SHORTSTRING& s) { return std::string(s.text, s.len); }

// The pending number, cleared.
uint16_t taken() {
  uint16_t number = INOUTRES;
  INOUTRES = 0;
  return number;
}

// Every character READ_TEXT_CHAR hands out while EOF_TEXT is false, then the one after.
std::string read_characters(TEXTREC* t) {
  std::string got;
  char c;
  for (int guard = 0; !EOF_TEXT(t) && guard < 10000; ++guard) {
    READ_TEXT_CHAR(t, &c);
    got += c;
  }
  READ_TEXT_CHAR(t, &c);
  return got + "|" + c;
}

TEST_F(TextChars, CharactersUpToTheEndOrACtrlZ) {
  struct Case {
    std::vector<std::string> chunks;
    std::string got;  // what was read, "|", what a read at the end gives
    int refills;
  };
  const Case cases[] = {
      {{}, "|\x1a", 2},
      {{"a\r\nb"}, "a\r\nb|\x1a", 3},
      {{"ab", "cd"}, "abcd|\x1a", 4},
      // a Ctrl-Z is never taken: no read after it
      {{"a\x1a"
        "b"},
       "a|\x1a",
       1},
      {{std::string("\0\xff", 2)}, std::string("\0\xff|\x1a", 4), 3},
  };
  for (const Case& c : cases) {
    StringInput in(c.chunks);
    EXPECT_EQ(read_characters(in.stream()), c.got);
    EXPECT_EQ(in.refills(), c.refills) << c.got;
    EXPECT_EQ(INOUTRES, 0);
  }
}

// A character read takes no refill after it: a console is not asked for the next line until
// the program asks for more.
TEST_F(TextChars, TheLastCharacterOfARefillAsksForNoMore) {
  StringInput in({"a\n", "b"});
  char c;
  READ_TEXT_CHAR(in.stream(), &c);
  READ_TEXT_CHAR(in.stream(), &c);
  EXPECT_EQ(c, '\n');
  EXPECT_EQ(in.refills(), 1);
}

// Each line: its bytes, whether EOLN_TEXT holds after them; READLN_END between lines.
std::vector<std::string> read_lines(TEXTREC* t) {
  std::vector<std::string> lines;
  for (int guard = 0; !EOF_TEXT(t) && guard < 100; ++guard) {
    SHORTSTRING s;
    READ_TEXT_LINE(t, &s);
    lines.push_back(text(s) + (EOLN_TEXT(t) ? "$" : ""));
    if (EOLN_TEXT(t)) READLN_END(t);
  }
  return lines;
}

TEST_F(TextChars, LinesEndAtCrLfLfACrAloneOrACtrlZ) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::string b255(255, 'b');
  const Case cases[] = {
      {{"one\r\ntwo\nthree\rfour"}, {"one$", "two$", "three$", "four$"}},
      {{"\r\n\n"}, {"$", "$"}},
      // a line across two refills, its CR at the end of the first and its LF in the second
      {{"ab", "cd\r", "\nz"}, {"abcd$", "z$"}},
      {{"ab\x1a"
        "cd\n"},
       {"ab$"}},
      // 255 bytes at most: the rest is the next read, which reaches the line end
      {{std::string(300, 'a') + "\r\n"}, {std::string(255, 'a'), std::string(45, 'a') + "$"}},
      // exactly 255: the line end follows at once
      {{b255 + "\n" + b255 + "c"}, {b255 + "$", b255, "c$"}},
  };
  for (const Case& c : cases) {
    StringInput in(c.chunks);
    EXPECT_EQ(read_lines(in.stream()), c.lines) << c.chunks[0];
    EXPECT_EQ(INOUTRES, 0);
  }
}

TEST_F(TextChars, ReadsAndTestsFollowTheModeRules) {
  struct Case {
    int32_t mode;
    uint16_t result;
  };
  const Case cases[] = {{MODE_OUTPUT, 104}, {MODE_APPEND, 104}, {MODE_CLOSED, 103}, {0, 103}};
  for (const Case& c : cases) {
    StringInput in({"abc"});
    in.stream()->mode = c.mode;
    char ch = 'x';
    SHORTSTRING s;
    s.len = 5;
    READ_TEXT_CHAR(in.stream(), &ch);
    EXPECT_EQ(taken(), c.result);
    EXPECT_EQ(ch, '\x1a');
    READ_TEXT_LINE(in.stream(), &s);
    EXPECT_EQ(taken(), c.result);
    EXPECT_EQ(s.len, 0);
    EXPECT_TRUE(EOF_TEXT(in.stream()));
    EXPECT_EQ(taken(), c.result);
    EXPECT_TRUE(EOLN_TEXT(in.stream()));
    EXPECT_EQ(taken(), c.result);
    EXPECT_EQ(in.refills(), 0);
  }
  // a pending number: nothing is read, and it stays
  StringInput in({"abc"});
  INOUTRES = 7;
  char ch;
  READ_TEXT_CHAR(in.stream(), &ch);
  EXPECT_TRUE(EOF_TEXT(in.stream()));
  EXPECT_EQ(INOUTRES, 7);
  EXPECT_EQ(in.refills(), 0);
}

TEST_F(TextChars, AFailedRefillEndsTheLineWithItsNumber) {
  SYSINITSTDIO();
  fake::queue_read(fake::std_handle(STD_INPUT_HANDLE), "ab");
  fake::queue_read_error(fake::std_handle(STD_INPUT_HANDLE), ERROR_GEN_FAILURE);
  SHORTSTRING s;
  READ_TEXT_LINE(&INPUT, &s);
  EXPECT_EQ(text(s), "ab");
  EXPECT_EQ(INOUTRES, 162);
}

TEST_F(TextChars, HexadecimalAndCharactersInAWidth) {
  struct Case {
    int32_t width;
    uint32_t value;
    int32_t digits;
    std::string written;
  };
  const Case cases[] = {
      {0, 0, 0, "0"},
      {0, 0xFF, 0, "FF"},
      {6, 0xFF, 0, "    FF"},
      {0, 0xFF, 4, "00FF"},
      {0, 0, 8, "00000000"},
      {0, 0xFFFFFFFFu, 0, "FFFFFFFF"},
      {0, 0x1234, 12, "00001234"},
      {3, 0xABCDE, 0, "ABCDE"},
      {-5, 0xA, -2, "A"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    WRITE_TEXT_HEX(c.width, out.stream(), c.value, c.digits);
    EXPECT_EQ(out.waiting(), c.written);
  }
  StringOutput out;
  WRITE_TEXT_CHAR(3, out.stream(), 'x');
  WRITE_TEXT_CHAR(0, out.stream(), '\0');
  EXPECT_EQ(out.waiting(), std::string("  x\0", 4));
  // the writers' mode rules hold for both
  out.stream()->mode = MODE_INPUT;
  WRITE_TEXT_CHAR(0, out.stream(), 'y');
  EXPECT_EQ(taken(), 105);
  WRITE_TEXT_HEX(0, out.stream(), 1, 0);
  EXPECT_EQ(taken(), 105);
  EXPECT_EQ(out.waiting(), std::string("  x\0", 4));
}

}  // namespace
