// The stream record and the five standard streams: what ASSIGN and OPENSTDIO leave in a
// record, and how start-up opens the streams on whatever handles it is given.
#include <stdint.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "textio/textrec.h"

namespace {

// The record fields are checked directly, and the handles and calls come from the fake platform.
// INOUTRES has to be 0 before each test, because the writing routines return at once while a
// number is pending. The streams are not opened here: a test that needs them calls SYSINITSTDIO
// after it has set up its handles.
class TextStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
  }
};

bool all_zero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST_F(TextStreams, AssignResetsEveryFieldOfAUsedRecord) {
  TEXTREC t;
  // Filled with a nonzero pattern so that a field ASSIGN skipped would show; a zeroed record would
  // hide it.
  memset(&t, 0xA5, sizeof t);
  SHORTSTRING name;
  ss_clear(&name);
  // The longest name a SHORTSTRING holds, so the zero byte behind it has to come from ASSIGN's
  // clearing of the record.
  for (int i = 0; i < 255; ++i) ss_append_cstr(&name, "n");
  ASSIGN(&t, &name);
  EXPECT_EQ(t.handle, UNUSEDHANDLE);
  EXPECT_EQ(t.mode, MODE_CLOSED);
  EXPECT_EQ(t.buf_size, 256);
  EXPECT_EQ(t.buf_pos, 0);
  EXPECT_EQ(t.buf_end, 0);
  EXPECT_EQ(t.buf_ptr, t.buffer);
  EXPECT_EQ(t.open_func, FILEOPENFUNC);
  EXPECT_EQ(t.inout_func, nullptr);
  EXPECT_EQ(t.flush_func, nullptr);
  EXPECT_EQ(t.close_func, nullptr);
  EXPECT_TRUE(all_zero(t.user_data, sizeof t.user_data));
  EXPECT_EQ(std::string(t.name), std::string(255, 'n')) << "the name ends with a NUL";
  // A length byte, the two characters and the zero padding.
  const uint8_t cr_lf[] = {2, '\r', '\n', 0};
  EXPECT_EQ(memcmp(t.line_end, cr_lf, sizeof cr_lf), 0);
  EXPECT_TRUE(all_zero(t.buffer, sizeof t.buffer));
}

TEST_F(TextStreams, StartUpOpensTheFiveStreamsOnTheStandardHandles) {
  HANDLE in = fake::std_handle(STD_INPUT_HANDLE);
  // A console for output and a pipe for errors let one start-up show both outcomes: OUTPUT and
  // STDOUT get the flush hook, ERROUTPUT and STDERR do not.
  HANDLE out = fake::add_handle(FILE_TYPE_CHAR);
  HANDLE err = fake::add_handle(FILE_TYPE_PIPE);
  fake::set_std_handle(STD_OUTPUT_HANDLE, out);
  fake::set_std_handle(STD_ERROR_HANDLE, err);
  SYSINITSTDIO();
  EXPECT_EQ(STDINPUTHANDLE, in);
  EXPECT_EQ(STDOUTPUTHANDLE, out);
  EXPECT_EQ(STDERRORHANDLE, err);
  struct Case {
    const char* name;
    TEXTREC* t;
    HANDLE handle;
    int32_t mode;
    TEXTFUNC inout;
    TEXTFUNC flush;
  };
  const Case cases[] = {
      {"INPUT", &INPUT, in, MODE_INPUT, FILEREADFUNC, nullptr},
      {"OUTPUT", &OUTPUT, out, MODE_OUTPUT, FILEWRITEFUNC, FILEWRITEFUNC},
      {"ERROUTPUT", &ERROUTPUT, err, MODE_OUTPUT, FILEWRITEFUNC, nullptr},
      {"STDOUT", &STDOUT, out, MODE_OUTPUT, FILEWRITEFUNC, FILEWRITEFUNC},
      {"STDERR", &STDERR, err, MODE_OUTPUT, FILEWRITEFUNC, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t->handle, c.handle) << c.name;
    EXPECT_EQ(c.t->mode, c.mode) << c.name;
    EXPECT_EQ(c.t->inout_func, c.inout) << c.name;
    EXPECT_EQ(c.t->flush_func, c.flush) << c.name;
    EXPECT_EQ(c.t->close_func, FILECLOSEFUNC) << c.name;
    EXPECT_EQ(c.t->open_func, FILEOPENFUNC) << c.name;
    EXPECT_EQ(c.t->buf_ptr, c.t->buffer) << c.name;
    EXPECT_EQ(c.t->name[0], 0) << c.name;
  }
  // Opening a stream transfers nothing; the first read waits until a reader asks for it.
  EXPECT_EQ(fake::count_calls("ReadFile") + fake::count_calls("WriteFile"), 0);
  EXPECT_EQ(GET_INPUT(), &INPUT);
  EXPECT_EQ(GET_OUTPUT(), &OUTPUT);
}

TEST_F(TextStreams, InputOnAConsoleHasNoFlushHook) {
  // OPENSTDIO asks for the device type only in its output branch, so even a console leaves the
  // hook null here.
  fake::set_std_handle(STD_INPUT_HANDLE, fake::add_handle(FILE_TYPE_CHAR));
  SYSINITSTDIO();
  EXPECT_EQ(INPUT.flush_func, nullptr);
}

// A missing standard output is stored untested: writes fill the buffer, and only the write
// that empties it fails.
TEST_F(TextStreams, MissingStandardOutputStillOpens) {
  // GetStdHandle gives 0 when the process has no such handle and INVALID_HANDLE_VALUE when it
  // fails.
  const HANDLE missing[] = {0, INVALID_HANDLE_VALUE};
  for (HANDLE handle : missing) {
    fake::reset();
    // The 101 left by the first handle would otherwise make the writes of the second pass return
    // without buffering anything.
    INOUTRES = 0;
    fake::set_std_handle(STD_OUTPUT_HANDLE, handle);
    SYSINITSTDIO();
    for (TEXTREC* t : {&OUTPUT, &STDOUT}) {
      EXPECT_EQ(t->handle, handle);
      EXPECT_EQ(t->mode, MODE_OUTPUT);
      EXPECT_EQ(t->flush_func, nullptr);
    }
    SHORTSTRING prompt;
    ss_assign_cstr(&prompt, "Inserisci dividendo: ");
    // The prompt's 21 bytes and CR LF make 23, far below the 256 of the buffer, and without a
    // flush hook the line end writes nothing out.
    WRITE_TEXT_STRING(0, GET_OUTPUT(), &prompt);
    WRITE_LINE_END(GET_OUTPUT());
    EXPECT_EQ(INOUTRES, 0) << "handle " << handle;
    EXPECT_EQ(fake::count_calls("WriteFile"), 0);
    // None of the 23 bytes is written, so FILEWRITEFUNC replaces the system's code with 101 and
    // still empties the buffer.
    FLUSH(&OUTPUT);
    EXPECT_EQ(INOUTRES, 101) << "handle " << handle;
    EXPECT_EQ(OUTPUT.buf_pos, 0);
  }
}

// Two records on one handle: what reaches it first is what its own record flushes first.
TEST_F(TextStreams, OutputAndStdoutBufferSeparately) {
  HANDLE out = fake::std_handle(STD_OUTPUT_HANDLE);
  SYSINITSTDIO();
  SHORTSTRING a, b;
  ss_assign_cstr(&a, "dialogue");
  ss_assign_cstr(&b, "report");
  WRITE_TEXT_STRING(0, &OUTPUT, &a);
  WRITE_TEXT_STRING(0, &STDOUT, &b);
  // Flushed in the reverse order of the writes, so a buffer shared by the two records would give a
  // different text.
  FLUSH(&STDOUT);
  FLUSH(&OUTPUT);
  EXPECT_EQ(fake::written(out), "reportdialogue");
}

}  // namespace
