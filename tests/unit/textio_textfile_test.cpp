// Text files on the stream record: opening a name in each direction, the system's codes, the
// close that writes the buffer out, and the records that are not open or never were.
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "textio/textrec.h"

namespace {

class TextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
    SYSINITSTDIO();
  }
  static void assign(TEXTREC* t, const char* name) {
    SHORTSTRING s;
    ss_assign_cstr(&s, name);
    ASSIGN(t, &s);
  }
  static void put(TEXTREC* t, const char* text) {
    SHORTSTRING s;
    ss_assign_cstr(&s, text);
    WRITE_TEXT_STRING(0, t, &s);
  }
  static uint16_t taken() {
    uint16_t number = INOUTRES;
    INOUTRES = 0;
    return number;
  }
  TEXTREC file;
};

TEST_F(TextFile, ReadsANamedFileAndClosesIt) {
  fake::add_file("dir\\in.txt", "one\r\ntwo");
  // a slash of the name is Windows' separator when the name is opened
  assign(&file, "dir/in.txt");
  RESET_TEXT(&file);
  ASSERT_EQ(taken(), 0);
  EXPECT_EQ(file.mode, MODE_INPUT);
  SHORTSTRING s;
  READ_TEXT_LINE(&file, &s);
  EXPECT_EQ(std::string(s.text, s.len), "one");
  HANDLE handle = file.handle;
  CLOSE_TEXT(&file);
  EXPECT_EQ(taken(), 0);
  EXPECT_EQ(file.mode, MODE_CLOSED);
  // closed: reading it now is a mode error, and the handle is gone
  READ_TEXT_LINE(&file, &s);
  EXPECT_EQ(taken(), 103);
  EXPECT_EQ(GetFileType(handle), FILE_TYPE_UNKNOWN);
}

TEST_F(TextFile, TheSystemsCodeOfAFailedOpenLeavesTheRecordClosed) {
  struct Case {
    DWORD code;  // of the failing CreateFileA, 0: the file is missing
    uint16_t result;
  };
  const Case cases[] = {{0, 2},
                        {ERROR_PATH_NOT_FOUND, 3},
                        {ERROR_ACCESS_DENIED, 5},
                        {ERROR_SHARING_VIOLATION, 5},
                        {ERROR_WRITE_PROTECT, 150}};
  for (const Case& c : cases) {
    assign(&file, "missing.txt");
    if (c.code != 0) fake::fail_call(1, c.code);
    RESET_TEXT(&file);
    EXPECT_EQ(taken(), c.result) << c.code;
    EXPECT_EQ(file.mode, MODE_CLOSED);
    EXPECT_EQ(file.handle, UNUSEDHANDLE);
  }
}

TEST_F(TextFile, AWrittenFileGetsItsBufferAtTheClose) {
  assign(&file, "out.txt");
  REWRITE_TEXT(&file);
  ASSERT_EQ(taken(), 0);
  EXPECT_EQ(file.mode, MODE_OUTPUT);
  put(&file, "kept");
  WRITE_LINE_END(&file);
  put(&file, "no line end");
  // a disk file waits for a full buffer
  EXPECT_EQ(fake::written_to("out.txt"), "");
  CLOSE_TEXT(&file);
  EXPECT_EQ(taken(), 0);
  EXPECT_EQ(fake::written_to("out.txt"), "kept\r\nno line end");
}

// A full disk at the close is a failure, and the handle is released all the same.
TEST_F(TextFile, AWriteThatFailsAtTheCloseLeaves101) {
  assign(&file, "out.txt");
  REWRITE_TEXT(&file);
  ASSERT_EQ(taken(), 0);
  put(&file, "lost");
  HANDLE handle = file.handle;
  fake::fail_all_writes(handle, ERROR_DISK_FULL);
  CLOSE_TEXT(&file);
  EXPECT_EQ(taken(), 101);
  EXPECT_EQ(file.mode, MODE_CLOSED);
  EXPECT_EQ(GetFileType(handle), FILE_TYPE_UNKNOWN);
}

// The empty name is standard input or output; closing such a record leaves the handle open.
TEST_F(TextFile, TheEmptyNameIsAStandardHandle) {
  HANDLE out = fake::std_handle(STD_OUTPUT_HANDLE);
  assign(&file, "");
  REWRITE_TEXT(&file);
  ASSERT_EQ(taken(), 0);
  EXPECT_EQ(file.handle, out);
  put(&file, "to standard output");
  CLOSE_TEXT(&file);
  EXPECT_EQ(taken(), 0);
  EXPECT_EQ(fake::written(out), "to standard output");
  EXPECT_EQ(GetFileType(out), FILE_TYPE_PIPE);
  fake::queue_read(fake::std_handle(STD_INPUT_HANDLE), "x");
  RESET_TEXT(&file);
  ASSERT_EQ(taken(), 0);
  char c;
  READ_TEXT_CHAR(&file, &c);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(file.handle, fake::std_handle(STD_INPUT_HANDLE));
}

TEST_F(TextFile, ModeErrors) {
  // never assigned: 102; assigned but not open: 103 for a close and a write
  __builtin_memset(&file, 0xFF, sizeof file);
  RESET_TEXT(&file);
  EXPECT_EQ(taken(), 102);
  assign(&file, "");
  CLOSE_TEXT(&file);
  EXPECT_EQ(taken(), 103);
  put(&file, "x");
  EXPECT_EQ(taken(), 103);
  // open in one direction: the other is 104 or 105
  RESET_TEXT(&file);
  ASSERT_EQ(taken(), 0);
  put(&file, "x");
  EXPECT_EQ(taken(), 105);
  REWRITE_TEXT(&file);  // closes it first
  ASSERT_EQ(taken(), 0);
  char c;
  READ_TEXT_CHAR(&file, &c);
  EXPECT_EQ(taken(), 104);
  // with a number pending nothing is opened or closed
  INOUTRES = 9;
  CLOSE_TEXT(&file);
  EXPECT_EQ(file.mode, MODE_OUTPUT);
  REWRITE_TEXT(&file);
  EXPECT_EQ(taken(), 9);
  EXPECT_EQ(fake::count_calls("CreateFileA"), 0);
}

}  // namespace
