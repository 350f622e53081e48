// Untyped binary files: the open, the counting and the exact read, seek, position, size and
// close, and the numbers each leaves in INOUTRES.
#include <stdint.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/binfile.h"
#include "tests/support/fake_platform.h"
#include "tests/support/reader_helpers.h"
#include "textio/textrec.h"

namespace {

using reader_helpers::short_string;

// Each byte is the digit of its own offset, so what a read returns also tells where it started:
// offset 7 holds '7'.
const std::string DIGITS = "0123456789";

// Runs each test on a fresh fake platform. INOUTRES, ERRNO and FILEMODE are globals that outlive a
// test, and a result left pending would turn the next test's operations into no-ops, so SetUp sets
// them before every test.
class BinFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
    FILEMODE = 2;
    fake::add_file("digits", DIGITS);
  }

  // The record assigned to name and reset, as the reader opens its files.
  FILEREC opened(const std::string& name) {
    // The outcome of the open stays in INOUTRES for the caller to check; the record comes back
    // whether or not RESET succeeded. FILEMODE holds the sharing mode only around RESET and then
    // returns to the value SetUp gave it.
    FILEREC f;
    SHORTSTRING s = short_string(name);
    FILE_ASSIGN(&f, &s);
    FILEMODE = FMSHAREDENYNONE;
    RESET(&f, 1);
    FILEMODE = 2;
    return f;
  }
};

TEST_F(BinFile, AssignClearsTheRecordAndKeepsTheName) {
  FILEREC f;
  // Fills the record with a nonzero pattern first, so a field that FILE_ASSIGN left untouched
  // would show up in the checks below.
  memset(&f, 0x5A, sizeof f);
  SHORTSTRING name = short_string("some/where");
  INOUTRES = 7;  // assigning runs also while a result is pending
  FILE_ASSIGN(&f, &name);
  EXPECT_EQ(f.handle, UNUSEDHANDLE);
  EXPECT_EQ(f.mode, MODE_CLOSED);
  EXPECT_STREQ(f.name, "some/where");
  EXPECT_EQ(f.user_data[0], 0);
  EXPECT_EQ(INOUTRES, 7);
}

TEST_F(BinFile, ResetOpensForReadingWithSlashesTurnedIntoBackslashes) {
  fake::add_file("dir\\sub\\file", "abc");
  FILEREC f = opened("dir/sub/file");
  ASSERT_EQ(INOUTRES, 0);
  EXPECT_EQ(f.mode, MODE_INPUT);
  EXPECT_NE(f.handle, 0u);
  EXPECT_NE(f.handle, UNUSEDHANDLE);
  EXPECT_EQ(f.rec_size, 1);
  // With a record size of 1 the size counts bytes, 3 for "abc".
  EXPECT_EQ(FILESIZE(&f), 3);
}

TEST_F(BinFile, AFailedOpenLeavesTheMappedWindowsError) {
  struct Case {
    DWORD code;
    uint16_t result;
  };
  const Case cases[] = {{ERROR_FILE_NOT_FOUND, 2},
                        {ERROR_ACCESS_DENIED, 5},
                        {ERROR_SHARING_VIOLATION, 5},
                        {ERROR_NOT_READY, 152}};
  for (const Case& c : cases) {
    // Armed before opened(), so the failure lands on the open itself.
    fake::fail_call(1, c.code);
    FILEREC f = opened("digits");
    EXPECT_EQ(INOUTRES, c.result) << "code " << c.code;
    EXPECT_EQ(f.mode, MODE_CLOSED);
    EXPECT_EQ(ERRNO, 0);
    // Without this the next RESET would see a pending result and do nothing, and the case would be
    // checked against the old number.
    INOUTRES = 0;
  }
  FILEREC missing = opened("no such file");
  EXPECT_NE(INOUTRES, 0);
  EXPECT_EQ(missing.mode, MODE_CLOSED);
}

TEST_F(BinFile, APendingResultMakesEveryOperationDoNothing) {
  // f is open and g only assigned, so each operation below has a record on which it would
  // otherwise have had work to do.
  FILEREC f = opened("digits");
  ASSERT_EQ(INOUTRES, 0);
  FILEREC g;
  SHORTSTRING name = short_string("digits");
  FILE_ASSIGN(&g, &name);
  INOUTRES = 106;
  size_t before = fake::calls().size();
  char buffer[4];
  // A value no read of 4 bytes can give: finding 0 afterwards shows that the count is written even
  // when the read is skipped.
  int32_t done = 99;
  RESET(&g, 1);
  BLOCKREAD(&f, buffer, 4, &done);
  BLOCKREAD_EXACT(&f, buffer, 4);
  SEEK(&f, 2);
  EXPECT_EQ(FILEPOS(&f), 0);
  EXPECT_EQ(FILESIZE(&f), 0);
  CLOSE(&f);
  EXPECT_EQ(fake::calls().size(), before) << "no platform call while a result is pending";
  EXPECT_EQ(done, 0);
  EXPECT_EQ(g.mode, MODE_CLOSED);
  // CLOSE was skipped too, so the record still counts as open.
  EXPECT_EQ(f.mode, MODE_INPUT);
  EXPECT_EQ(INOUTRES, 106);
}

TEST_F(BinFile, OperationsOnAFileNotOpenGive103) {
  struct Case {
    const char* name;
    void (*operation)(FILEREC*);
  };
  const Case cases[] = {
      {"counting read",
       [](FILEREC* f) {
         int32_t done;
         char b[4];
         BLOCKREAD(f, b, 4, &done);
       }},
      {"exact read",
       [](FILEREC* f) {
         char b[4];
         BLOCKREAD_EXACT(f, b, 4);
       }},
      {"seek", [](FILEREC* f) { SEEK(f, 0); }},
      {"position", [](FILEREC* f) { FILEPOS(f); }},
      {"size", [](FILEREC* f) { FILESIZE(f); }},
      {"close", [](FILEREC* f) { CLOSE(f); }},
  };
  // Two kinds of record are not open: one closed after use and one assigned but never reset. Both
  // must give 103 without reaching the platform.
  for (const Case& c : cases) {
    FILEREC f = opened("digits");
    CLOSE(&f);  // closed after having been open
    FILEREC never;
    SHORTSTRING name = short_string("digits");
    FILE_ASSIGN(&never, &name);
    for (FILEREC* record : {&f, &never}) {
      // The previous operation left 103. Still pending, it would make this one do nothing and the
      // check pass for the wrong reason.
      INOUTRES = 0;
      size_t before = fake::calls().size();
      c.operation(record);
      EXPECT_EQ(INOUTRES, 103) << c.name;
      EXPECT_EQ(fake::calls().size(), before) << c.name;
    }
  }
}

TEST_F(BinFile, ResetRefusesAModeOutsideClosedToInOut) {
  for (int32_t mode : {0, MODE_CLOSED - 1, MODE_APPEND, 0x1234}) {
    FILEREC f;
    SHORTSTRING name = short_string("digits");
    FILE_ASSIGN(&f, &name);
    // Set after FILE_ASSIGN, which would overwrite it with MODE_CLOSED.
    f.mode = mode;
    // The last round left 102, which would make RESET return early and the expectation hold
    // without testing this mode.
    INOUTRES = 0;
    RESET(&f, 1);
    EXPECT_EQ(INOUTRES, 102) << "mode " << mode;
    EXPECT_EQ(fake::count_calls("CreateFileA"), 0);
  }
}

TEST_F(BinFile, ResetClosesAnOpenFileFirst) {
  FILEREC f = opened("digits");
  char buffer[4];
  // Moves the position to 4, so the 0 found after the second RESET can only come from a new start.
  BLOCKREAD_EXACT(&f, buffer, 4);
  HANDLE first = f.handle;
  RESET(&f, 1);
  ASSERT_EQ(INOUTRES, 0);
  EXPECT_EQ(fake::count_calls("CloseHandle"), 1);
  // One open from opened() and one from the second RESET.
  EXPECT_EQ(fake::count_calls("CreateFileA"), 2);
  EXPECT_EQ(f.mode, MODE_INPUT);
  EXPECT_EQ(FILEPOS(&f), 0) << "the file is open anew, not handle " << first;
}

TEST_F(BinFile, ReadingAFileOpenForWritingOnlyGives104) {
  FILEREC f = opened("digits");
  // Only the mode field changes; the handle is still the one opened for reading. The refusal
  // therefore comes from the record's mode, before any ReadFile.
  f.mode = MODE_OUTPUT;
  char buffer[4];
  int32_t done;
  BLOCKREAD(&f, buffer, 4, &done);
  EXPECT_EQ(INOUTRES, 104);
  INOUTRES = 0;
  BLOCKREAD_EXACT(&f, buffer, 4);
  EXPECT_EQ(INOUTRES, 104);
  EXPECT_EQ(fake::count_calls("ReadFile"), 0);
}

TEST_F(BinFile, TheCountingReadStopsAtTheEndAndTheExactReadGives100) {
  FILEREC f = opened("digits");
  char buffer[16] = {};
  int32_t done;
  // The 10 bytes come as 6, then the remaining 4, then 0. A short count is how the caller learns
  // of the end, as INOUTRES stays 0.
  BLOCKREAD(&f, buffer, 6, &done);
  EXPECT_EQ(done, 6);
  BLOCKREAD(&f, buffer, 6, &done);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  BLOCKREAD(&f, buffer, 6, &done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(INOUTRES, 0) << "the end of the file is no failure";

  SEEK(&f, 8);
  BLOCKREAD_EXACT(&f, buffer, 2);
  EXPECT_EQ(INOUTRES, 0);
  // The read of 2 bytes from offset 8 ended exactly at the end of the file, so the position goes
  // back. Asking for 3 from there finds only 2, which the exact read reports as 100.
  SEEK(&f, 8);
  BLOCKREAD_EXACT(&f, buffer, 3);
  EXPECT_EQ(INOUTRES, 100);
}

TEST_F(BinFile, AReadFailureIsMappedExceptABrokenPipe) {
  struct Case {
    DWORD code;
    uint16_t result;
  };
  // A broken pipe counts as the end of the data: the counting read gives 0 bytes and no error,
  // while the exact read, short of its 4 bytes, gives 100.
  const Case cases[] = {{ERROR_BROKEN_PIPE, 0}, {ERROR_READ_FAULT, 161}, {ERROR_INVALID_HANDLE, 6}};
  for (const Case& c : cases) {
    FILEREC f = opened("digits");
    // Armed after the open, so that the read fails and not the open; armed again below for the
    // exact read.
    fake::fail_call(1, c.code);
    char buffer[4];
    int32_t done = 99;
    BLOCKREAD(&f, buffer, 4, &done);
    EXPECT_EQ(done, 0) << "code " << c.code;
    EXPECT_EQ(INOUTRES, c.result) << "code " << c.code;
    EXPECT_EQ(ERRNO, 0);
    INOUTRES = 0;
    fake::fail_call(1, c.code);
    BLOCKREAD_EXACT(&f, buffer, 4);
    EXPECT_EQ(INOUTRES, c.code == ERROR_BROKEN_PIPE ? 100 : c.result) << "code " << c.code;
    INOUTRES = 0;
  }
}

TEST_F(BinFile, SeekPositionAndSize) {
  FILEREC f = opened("digits");
  SEEK(&f, 7);
  EXPECT_EQ(FILEPOS(&f), 7);
  // Counts calls around FILESIZE alone, to show that it asks for the size directly instead of
  // seeking to the end and back.
  size_t before = fake::calls().size();
  EXPECT_EQ(FILESIZE(&f), 10);
  ASSERT_EQ(fake::calls().size(), before + 1) << "the size is one call";
  EXPECT_EQ(fake::calls().back().service, "GetFileSize");
  EXPECT_EQ(FILEPOS(&f), 7) << "the size leaves the position";
  char c;
  BLOCKREAD_EXACT(&f, &c, 1);
  EXPECT_EQ(c, '7');
  SEEK(&f, 1000);  // beyond the end: allowed, and nothing to read there
  EXPECT_EQ(INOUTRES, 0);
  int32_t done = 99;
  BLOCKREAD(&f, &c, 1, &done);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(INOUTRES, 0);
}

TEST_F(BinFile, AFailedSeekPositionOrSizeLeavesTheWindowsError) {
  struct Case {
    const char* name;
    void (*operation)(FILEREC*);
  };
  // Position and size return 0 on failure, which is also a valid answer, so only INOUTRES tells
  // the two apart.
  const Case cases[] = {
      {"seek", [](FILEREC* f) { SEEK(f, 3); }},
      {"position", [](FILEREC* f) { EXPECT_EQ(FILEPOS(f), 0); }},
      {"size", [](FILEREC* f) { EXPECT_EQ(FILESIZE(f), 0); }},
  };
  for (const Case& c : cases) {
    FILEREC f = opened("digits");
    fake::fail_call(1, ERROR_SEEK);
    c.operation(&f);
    EXPECT_EQ(INOUTRES, 156) << c.name;
    INOUTRES = 0;
  }
}

TEST_F(BinFile, CloseReleasesTheHandle) {
  FILEREC f = opened("digits");
  CLOSE(&f);
  EXPECT_EQ(INOUTRES, 0);
  EXPECT_EQ(f.mode, MODE_CLOSED);
  EXPECT_EQ(fake::count_calls("CloseHandle"), 1);
}

}  // namespace
