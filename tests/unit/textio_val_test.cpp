// The conversion of a token: where the prefix ends, where a bad token fails, and that every
// decimal form the output writes converts back to its value.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "textio/textrec.h"

namespace {

// Clears the length first, since ss_append adds behind whatever len says; a text beyond 255 bytes
// would be cut.
SHORTSTRING ss(const std::string& text) {
  SHORTSTRING s;
  ss_clear(&s);
  ss_append(&s, text.data(), static_cast<int32_t>(text.size()));
  return s;
}

TEST(TextVal, PrefixEndsAtTheFirstDigit) {
  struct Case {
    std::string text;
    int32_t position;
    bool negative;
    int32_t radix;
  };
  // Positions count from 1. Blanks, sign and radix prefix are passed over, so " \t-12" gives 4.
  // Leading zeros are passed over too, but the last digit stays: "000" gives 3 and "$0001" gives
  // 5. With nothing behind the prefix the position is one past the end, as 3 for "0x".
  const Case cases[] = {
      {"", 1, false, 10},      {"7", 1, false, 10},    {" \t-12", 4, true, 10},
      {"+$1F", 3, false, 16},  {"-0x1F", 4, true, 16}, {"0X1F", 3, false, 16},
      {"%101", 2, false, 2},   {"&17", 2, false, 8},   {"000", 3, false, 10},
      {"$0001", 5, false, 16}, {"00x1", 3, false, 10}, {"-", 2, true, 10},
      {"0x", 3, false, 16},    {"0", 1, false, 10},
  };
  for (const Case& c : cases) {
    SHORTSTRING s = ss(c.text);
    // Starts as the opposite of the expected value, so a call that leaves it unset fails the test.
    bool negative = !c.negative;
    int32_t radix = 0;
    EXPECT_EQ(INITVAL(&s, &negative, &radix), c.position) << "\"" << c.text << "\"";
    EXPECT_EQ(negative, c.negative) << "\"" << c.text << "\"";
    EXPECT_EQ(radix, c.radix) << "\"" << c.text << "\"";
  }
}

// The error position names the first byte that breaks the grammar or the limit.
TEST(TextVal, FailurePositionIsTheOffendingByte) {
  struct Case {
    std::string text;
    int32_t error;
  };
  // A token that ends too early fails one past its end, as "-" at 2. A number that is too large
  // fails at the digit that passes the limit: in "21474836470" the first ten digits still fit and
  // the eleventh does not. In the binary case 32 ones fit, and the 33rd stands at position 34
  // behind the prefix.
  const Case cases[] = {
      {"", 1},
      {"  ", 3},
      {"-", 2},
      {"$", 2},
      {"0x", 3},
      {"12abc", 3},
      {"1.5", 2},
      {"&8", 2},
      {"%102", 4},
      {"00x1F", 3},
      {"$-1", 2},
      {"+-5", 2},
      {"2147483648", 10},
      {"-2147483649", 11},
      {"21474836470", 11},
      {"$100000000", 10},
      {"%" + std::string(33, '1'), 34},
      {"$fg", 3},
  };
  for (const Case& c : cases) {
    SHORTSTRING s = ss(c.text);
    int32_t error = -1;
    EXPECT_EQ(VAL_SINT(&s, &error), 0) << "\"" << c.text << "\"";
    EXPECT_EQ(error, c.error) << "\"" << c.text << "\"";
  }
}

TEST(TextVal, AcceptedTokensGiveTheirValue) {
  struct Case {
    std::string text;
    int32_t value;
  };
  // Prefixed tokens may use all 32 bits and are then read as signed: $FFFFFFFF is -1, and a minus
  // sign negates that to 1. Decimal tokens stop at the signed limits.
  const Case cases[] = {
      {"0", 0},
      {" \t+42", 42},
      {"-0", 0},
      {"$0", 0},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"$FFFFFFFF", -1},
      {"-$FFFFFFFF", 1},
      {"-$80000000", INT32_MIN},
      {"&37777777777", -1},
      {"xAbC", 0xABC},
  };
  for (const Case& c : cases) {
    SHORTSTRING s = ss(c.text);
    int32_t error = -1;
    EXPECT_EQ(VAL_SINT(&s, &error), c.value) << "\"" << c.text << "\"";
    EXPECT_EQ(error, 0) << "\"" << c.text << "\"";
  }
}

TEST(TextVal, DecimalFormConvertsBack) {
  // INT32_MIN matters most: its magnitude, 2147483648, does not fit in an int32_t. The longest
  // form has 11 characters, so the capacity of 255 cuts none.
  const int32_t values[] = {0,
                            1,
                            -1,
                            9,
                            10,
                            -10,
                            99999,
                            214748364,
                            -214748364,
                            INT32_MAX,
                            INT32_MAX - 1,
                            INT32_MIN,
                            INT32_MIN + 1};
  for (int32_t value : values) {
    SHORTSTRING s;
    INT_STR(value, &s, 255);
    int32_t error = -1;
    EXPECT_EQ(VAL_SINT(&s, &error), value);
    EXPECT_EQ(error, 0);
  }
}

}  // namespace
