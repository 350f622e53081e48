// The scripted platform's own behaviour where the tests built on it rely on a detail:
// long chunks delivered in pieces, the numbering of injected failures, files and seeks.
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixture for tests that call the platform functions directly and compare their results with what
// was scripted through fake.
class FakePlatform : public ::testing::Test {
 protected:
  // Call numbers, the call log and queued reads are shared between tests, so each test must start
  // from a clean state; the check for exactly five logged calls depends on it.
  void SetUp() override { fake::reset(); }

  // Gives the bytes of one ReadFile of up to count bytes, or "error N" when it fails.
  static std::string read(HANDLE handle, DWORD count) {
    // The buffer limits count to 64; the tests here ask for 3.
    char buffer[64];
    // A nonzero start value shows whether a failed read sets the count to 0: if it were left
    // alone, the result would end in " with bytes".
    DWORD got = 12345;
    if (!ReadFile(handle, buffer, count, &got, nullptr))
      return "error " + std::to_string(GetLastError()) + (got == 0 ? "" : " with bytes");
    return std::string(buffer, got);
  }
};

// Reads of 3 split the 8-byte chunk into 3, 3 and 2 bytes. The third read stops at the chunk's end
// and leaves the queued error to the next one. Once the queue is empty, reads succeed with no
// bytes, which is end of input.
TEST_F(FakePlatform, ChunkLongerThanTheRequestComesInPieces) {
  HANDLE in = fake::std_handle(STD_INPUT_HANDLE);
  fake::queue_read(in, "12345678");
  fake::queue_read_error(in, ERROR_INVALID_HANDLE);
  fake::queue_read(in, "ab");
  const char* expected[] = {"123", "456", "78", "error 6", "ab", "", ""};
  for (const char* bytes : expected) EXPECT_EQ(read(in, 3), bytes);
}

TEST_F(FakePlatform, FailCallCountsEveryServiceFromTheNextOne) {
  HANDLE out = fake::std_handle(STD_OUTPUT_HANDLE);
  fake::fail_call(3, ERROR_DISK_FULL);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(out, "a", 1, &written, nullptr));   // 1
  EXPECT_EQ(GetFileType(out), FILE_TYPE_PIPE);              // 2
  EXPECT_FALSE(WriteFile(out, "b", 1, &written, nullptr));  // 3
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);                                   // 4
  EXPECT_TRUE(WriteFile(out, "c", 1, &written, nullptr)) << "fails only once";  // 5
  EXPECT_EQ(fake::written(out), "ac");
  ASSERT_EQ(fake::calls().size(), 5u);
  // The log counts from 0, so index 2 is the third call, the one made to fail.
  EXPECT_FALSE(fake::calls()[2].ok);
}

TEST_F(FakePlatform, ExitProcessIsNotCountedForInjectedFailures) {
  fake::fail_call(2, ERROR_ACCESS_DENIED);
  // If ExitProcess took a number, the first GetStdHandle below would be call 2 and fail in place
  // of the second.
  EXPECT_EQ(fake::run_to_exit([] { ExitProcess(7); }), 7);
  // A body that returns without ending the process gives -1.
  EXPECT_EQ(fake::run_to_exit([] {}), -1);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), fake::std_handle(STD_INPUT_HANDLE));
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FakePlatform, FileSeeksFromEveryOriginAndReadsNothingPastTheEnd) {
  fake::add_file("/tmp/prog.exe", "0123456789");
  HANDLE file = CreateFileA("\\tmp\\prog.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "slashes and backslashes name the same file";
  EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
  struct Case {
    LONG distance;
    LONG high;
    DWORD method;
    DWORD position;
    const char* next_bytes;
  };
  // The cases run in order on one handle, since FILE_CURRENT starts where the last read ended: 4
  // plus 3 bytes read is 7, and 7 - 2 gives 5. A high part of -1 carries the sign of a negative
  // 64-bit distance. Seeking to 20, past the 10 bytes, succeeds.
  const Case cases[] = {
      {4, 0, FILE_BEGIN, 4, "456"},
      {-2, -1, FILE_CURRENT, 5, "567"},
      {-1, -1, FILE_END, 9, "9"},
      {20, 0, FILE_BEGIN, 20, ""},
  };
  for (const Case& c : cases) {
    LONG high = c.high;
    EXPECT_EQ(SetFilePointer(file, c.distance, &high, c.method), c.position);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(read(file, 3), c.next_bytes) << "from position " << c.position;
  }
  LONG high = -1;
  // 10 - 30 lies before the start of the file, so the seek fails.
  EXPECT_EQ(SetFilePointer(file, -30, &high, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  EXPECT_EQ(CreateFileA("/tmp/other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FakePlatform, ReadProcessMemoryFailsWholeOnAnUnreadableRange) {
  static const char text[16] = "abcdefghijklmno";
  char buffer[16] = {};
  // Only the terminating NUL at index 15 is unreadable: a read of 16 touches it and fails, a read
  // of 15 stops just short.
  fake::add_unreadable(text + 15, 1);
  SIZE_T got = 99;
  EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), text, buffer, 16, &got));
  EXPECT_EQ(GetLastError(), ERROR_PARTIAL_COPY);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buffer[0], 0) << "nothing copied";
  EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), text, buffer, 15, nullptr));
  EXPECT_EQ(std::string(buffer, 15), "abcdefghijklmno");
  EXPECT_FALSE(
      ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(16), buffer, 16, nullptr))
      << "unmapped memory fails instead of faulting";
}

}  // namespace
