// The Linux stand-in's program name, composed in a buffer of a fixed size: the full name from
// the current directory and the name the program was started under, at the buffer's edges,
// with guard bytes after it.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/linux_i386/names.h"

namespace {

using linux_i386::full_start_name;

const uint32_t SIZE = 16;   // the buffer under test
const char GUARD = '\x5A';  // fills the bytes after it, which nothing may write

std::vector<char> guarded_buffer() { return std::vector<char>(SIZE + 8, GUARD); }

bool guard_intact(const std::vector<char>& buffer) {
  for (size_t i = SIZE; i < buffer.size(); ++i)
    if (buffer[i] != GUARD) return false;
  return true;
}

TEST(LinuxNames, TheFullNameFitsItsBufferOrIsRefused) {
  struct Case {
    const char* what;
    std::string directory;  // what getcwd left at the buffer's start, "" for none
    const char* start_name;
    int32_t length;  // the full name's, or -1
  } cases[] = {
      {"absolute", "", "/bin/prog", 9},
      {"absolute, SIZE - 1 characters", "", "/bbbbbbbbbbbbbb", 15},
      {"absolute, SIZE characters", "", "/bbbbbbbbbbbbbbb", -1},
      {"absolute, SIZE + 1 characters", "", "/bbbbbbbbbbbbbbbb", -1},
      {"relative", "/w", "./p", 6},
      {"relative in the root", "/", "p", 2},
      // directory, slash and name: SIZE - 1, SIZE and SIZE + 1 characters
      {"relative, SIZE - 1 characters", "/wwwwwwwww", "./pp", 15},
      {"relative, SIZE characters", "/wwwwwwwww", "./ppp", -1},
      {"relative, SIZE + 1 characters", "/wwwwwwwww", "./pppp", -1},
      // the directory alone leaves the room of the slash and a name, of the slash only, of
      // neither (it fills the buffer but for the NUL)
      {"a directory of SIZE - 3 characters", "/wwwwwwwwwwww", "p", 15},
      {"a directory of SIZE - 2 characters", "/wwwwwwwwwwwww", "p", -1},
      {"a directory of SIZE - 1 characters", "/wwwwwwwwwwwwww", "p", -1},
      {"a directory of SIZE - 1 characters, its slash last", "/wwwwwwwwwwwww/", "p", -1},
      {"a directory of SIZE - 2 characters, its slash last", "/wwwwwwwwwwww/", "p", 15},
      {"no full directory", "w", "p", -1},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer = guarded_buffer();
    int32_t got = 0;
    if (c.start_name[0] != '/') {
      buffer.assign(buffer.size(), GUARD);
      std::copy(c.directory.begin(), c.directory.end(), buffer.begin());
      buffer[c.directory.size()] = 0;
      got = static_cast<int32_t>(c.directory.size()) + 1;
    }
    int32_t length = full_start_name(buffer.data(), SIZE, got, c.start_name);
    EXPECT_EQ(length, c.length) << c.what;
    if (length >= 0) {
      std::string directory = c.start_name[0] == '/' ? "" : c.directory;
      if (!directory.empty() && directory.back() != '/') directory += '/';
      EXPECT_EQ(std::string(buffer.data()), directory + c.start_name) << c.what;
    }
    EXPECT_TRUE(guard_intact(buffer)) << c.what;
  }
  // getcwd failed: ERANGE for a directory longer than the buffer
  std::vector<char> buffer = guarded_buffer();
  EXPECT_EQ(full_start_name(buffer.data(), SIZE, -34, "p"), -1);
}

}  // namespace
