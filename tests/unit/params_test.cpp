// The command-line arguments, split by Windows' rules for blanks, quotes and backslashes, and
// the environment's variables by name.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/system.h"
#include "tests/support/fake_platform.h"

namespace {

std::string text(const SHORTSTRING& s) { return std::string(s.text, s.len); }

// Every argument the line gives, the program's name first, and one index beyond.
std::vector<std::string> split(const std::string& line) {
  fake::set_command_line(line);
  std::vector<std::string> arguments;
  SHORTSTRING s;
  int32_t count = PARAMCOUNT();
  for (int32_t i = 0; i <= count + 1; ++i) {
    PARAMSTR(i, &s);
    arguments.push_back(text(s));
  }
  return arguments;
}

struct LineCase {
  const char* line;
  std::vector<std::string> arguments;  // the program's name, the arguments, "" beyond them
};

const LineCase LINE_CASES[] = {
    {"", {"", ""}},
    {"prog", {"prog", ""}},
    {"prog a b", {"prog", "a", "b", ""}},
    {"prog   a\t\tb  ", {"prog", "a", "b", ""}},
    // the name: up to the next quote, backslashes as they are; no escape inside it
    {"\"C:\\Program Files\\p.exe\" x", {"C:\\Program Files\\p.exe", "x", ""}},
    {"C:\\dir\\p.exe\\ x", {"C:\\dir\\p.exe\\", "x", ""}},
    {"\"a\\\"b c", {"a\\", "b", "c", ""}},
    // quotes group blanks and vanish; "" is an empty argument
    {"p \"a b\" \"\" c", {"p", "a b", "", "c", ""}},
    {"p a\"b c\"d", {"p", "ab cd", ""}},
    // 2n backslashes and a quote: n backslashes, the quote opens or closes
    {"p a\\\\\"b c\"", {"p", "a\\b c", ""}},
    // 2n + 1 backslashes and a quote: n backslashes and a quote
    {"p a\\\"b", {"p", "a\"b", ""}},
    {"p a\\\\\\\"b", {"p", "a\\\"b", ""}},
    // backslashes before anything but a quote are themselves
    {"p a\\\\b c\\", {"p", "a\\\\b", "c\\", ""}},
    // "" inside a quoted part is a quote, and the part goes on
    {"p \"a\"\"b c\" d", {"p", "a\"b c", "d", ""}},
    // a quote left open runs to the end of the line
    {"p \"a b", {"p", "a b", ""}},
};

TEST(Params, SplitsTheCommandLineByWindowsRules) {
  for (const LineCase& c : LINE_CASES) {
    fake::reset();
    EXPECT_EQ(split(c.line), c.arguments) << "line: " << c.line;
  }
}

TEST(Params, ArgumentsAreCutAt255BytesAndNegativeIndexesAreEmpty) {
  fake::reset();
  std::string long_argument(300, 'y');
  fake::set_command_line("p " + long_argument + " z");
  SHORTSTRING s;
  EXPECT_EQ(PARAMCOUNT(), 2);
  PARAMSTR(1, &s);
  EXPECT_EQ(text(s), long_argument.substr(0, 255));
  PARAMSTR(2, &s);
  EXPECT_EQ(text(s), "z");
  PARAMSTR(-1, &s);
  EXPECT_EQ(text(s), "");
}

TEST(Params, EnvironmentVariablesByName) {
  fake::reset();
  fake::set_environment_variable("SET", "a value");
  fake::set_environment_variable("EMPTY", "");
  fake::set_environment_variable("LONG", std::string(300, 'v'));
  struct Case {
    const char* name;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {"SET", true, "a value"},
      {"EMPTY", true, ""},
      {"LONG", true, std::string(255, 'v')},
      {"MISSING", false, ""},
  };
  for (const Case& c : cases) {
    SHORTSTRING name, value;
    ss_assign_cstr(&name, c.name);
    value.len = 7;
    // a failed call before must not make an empty variable a missing one
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GET_ENVIRONMENT_VARIABLE(&name, &value), c.found) << c.name;
    EXPECT_EQ(text(value), c.value) << c.name;
  }
}

}  // namespace
