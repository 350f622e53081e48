// Text output: the buffer and when it goes out, the field width, decimal conversion, and
// what a pending number, a wrong mode or a failed write leave behind.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "tests/support/string_stream.h"
#include "textio/textrec.h"

using textio_test::StringOutput;

namespace {

// Callers keep the text within the 255 bytes a SHORTSTRING holds; longer lines are written in
// pieces.
SHORTSTRING ss(const std::string& text) {
  SHORTSTRING s;
  ss_clear(&s);
  ss_append(&s, text.data(), static_cast<int32_t>(text.size()));
  return s;
}

std::string str(const SHORTSTRING& s) { return std::string(s.text, s.len); }

// Width 0 asks for no padding, so exactly the bytes of the text reach the stream.
void write_text(TEXTREC* t, const std::string& text) {
  SHORTSTRING s = ss(text);
  WRITE_TEXT_STRING(0, t, &s);
}

// Sizes of the WriteFile calls made on a handle, in order.
std::vector<DWORD> write_sizes(HANDLE handle) {
  std::vector<DWORD> sizes;
  // The log covers every service and handle, hence both tests. The size is the one requested, so a
  // call that failed is listed as well.
  for (const fake::Call& call : fake::calls())
    if (call.service == "WriteFile" && call.handle == handle) sizes.push_back(call.count);
  return sizes;
}

class TextOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    INOUTRES = 0;
    ERRNO = 0;
  }
  // A stream on a new handle of that file type, opened as start-up opens the standard ones.
  HANDLE open_on(TEXTREC* t, DWORD file_type) {
    HANDLE handle = fake::add_handle(file_type);
    // OPENSTDIO chooses the line-end behaviour from the handle's file type: a character device
    // gets FILEWRITEFUNC as flush_func, a pipe gets none. The tests pick a file type to pick that
    // behaviour.
    OPENSTDIO(t, MODE_OUTPUT, handle);
    return handle;
  }
  // Not initialised here: open_on() has to fill it before a writer uses it, and again after a
  // fake::reset() inside a loop, because the stream refers to a handle of the fake platform.
  TEXTREC stream_;
};

// The buffer goes out only when a byte finds it full: a request that exactly fills it waits.
TEST_F(TextOutput, BufferGoesOutWhenAByteFindsItFull) {
  struct Case {
    std::vector<int32_t> requests;
    std::vector<size_t> writes;
    int32_t waiting;
  };
  // The buffer holds 256 bytes. For a request of 600, byte 257 finds it full and sends 256, byte
  // 513 sends another 256, and 88 stay waiting. For 512 there is one write, because the second 256
  // fill the buffer and no further byte comes.
  const Case cases[] = {
      {{255}, {}, 255},        {{256}, {}, 256},    {{256, 1}, {256}, 1},    {{257}, {256}, 1},
      {{255, 1, 1}, {256}, 1}, {{512}, {256}, 256}, {{600}, {256, 256}, 88},
  };
  for (const Case& c : cases) {
    StringOutput out;
    std::string sent;
    for (int32_t count : c.requests) {
      std::string bytes;
      // The letter depends on the position in the whole sequence, not in the request, so the
      // pattern runs on across requests and a dropped or swapped byte shows in the final
      // comparison.
      for (int32_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + (sent.size() + i) % 26);
      WRITE_BUFFER(out.stream(), bytes.data(), count);
      sent += bytes;
    }
    std::vector<size_t> sizes;
    for (const std::string& w : out.writes()) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.writes) << "first request " << c.requests[0];
    EXPECT_EQ(out.stream()->buf_pos, c.waiting);
    EXPECT_EQ(out.written() + out.waiting(), sent) << "bytes lost or reordered";
  }
}

TEST_F(TextOutput, BlanksFollowTheSameBufferRule) {
  StringOutput out;
  WRITE_BUFFER(out.stream(), "ab", 2);
  WRITE_BLANKS(out.stream(), 254);
  EXPECT_TRUE(out.writes().empty());
  // The buffer is exactly full here with 2 + 254 bytes. The first new blank sends it, 256 blanks
  // fill it again, the next one sends those, and 300 - 256 = 44 remain.
  WRITE_BLANKS(out.stream(), 300);
  ASSERT_EQ(out.writes().size(), 2u);
  EXPECT_EQ(out.writes()[0], "ab" + std::string(254, ' '));
  EXPECT_EQ(out.writes()[1], std::string(256, ' '));
  EXPECT_EQ(out.waiting(), std::string(44, ' '));
}

TEST_F(TextOutput, PipeWritesOnlyAFullBufferWhenTheNextByteComes) {
  HANDLE pipe = open_on(&stream_, FILE_TYPE_PIPE);
  write_text(&stream_, std::string(200, 'x'));
  WRITE_LINE_END(&stream_);
  write_text(&stream_, std::string(54, 'y'));
  EXPECT_EQ(fake::count_calls("WriteFile"), 0) << "256 bytes waiting, line end included";
  // This is byte 257: it pushes out the 256 before it and then sits alone in the emptied buffer,
  // so it reaches the pipe only through the FLUSH below.
  write_text(&stream_, "z");
  EXPECT_EQ(write_sizes(pipe), std::vector<DWORD>{256});
  EXPECT_EQ(fake::written(pipe), std::string(200, 'x') + "\r\n" + std::string(54, 'y'));
  EXPECT_EQ(stream_.buf_pos, 1);
  FLUSH(&stream_);
  EXPECT_EQ(fake::written(pipe).substr(256), "z");
  EXPECT_EQ(INOUTRES, 0);
}

// On a console every line end writes the line out, in one call while line and CR LF fit.
TEST_F(TextOutput, ConsoleWritesEachLineAtItsEnd) {
  struct Case {
    int32_t length;
    std::vector<DWORD> writes;
  };
  // CR and LF count as two more bytes. With 254 they just fill the buffer, and one call takes all
  // 256. With 255 the CR fills it, the LF finds it full and sends 256, and the line-end flush then
  // sends the LF alone. With 300 the second call carries 300 + 2 - 256 = 46.
  const Case cases[] = {{0, {2}}, {1, {3}}, {254, {256}}, {255, {256, 1}}, {300, {256, 46}}};
  for (const Case& c : cases) {
    fake::reset();
    HANDLE console = open_on(&stream_, FILE_TYPE_CHAR);
    ASSERT_EQ(stream_.flush_func, FILEWRITEFUNC);
    std::string line(c.length, 'L');
    // A SHORTSTRING cannot hold more than 255 bytes, so a longer line takes two writes; the stream
    // joins them in its buffer.
    if (c.length > 255) {
      write_text(&stream_, line.substr(0, 255));
      write_text(&stream_, line.substr(255));
    } else {
      write_text(&stream_, line);
    }
    WRITE_LINE_END(&stream_);
    EXPECT_EQ(write_sizes(console), c.writes) << "line of " << c.length;
    EXPECT_EQ(fake::written(console), line + "\r\n");
    EXPECT_EQ(stream_.buf_pos, 0);
  }
}

TEST_F(TextOutput, LineEndOnAPipeWaitsInTheBuffer) {
  HANDLE pipe = open_on(&stream_, FILE_TYPE_PIPE);
  // Without a hook a line end has nothing to call, so the text stays until the buffer overflows or
  // FLUSH is called.
  EXPECT_EQ(stream_.flush_func, nullptr);
  write_text(&stream_, "Inserisci");
  WRITE_LINE_END(&stream_);
  EXPECT_EQ(fake::count_calls("WriteFile"), 0);
  FLUSH(&stream_);
  EXPECT_EQ(fake::written(pipe), "Inserisci\r\n");
}

TEST_F(TextOutput, FlushOfAnEmptyBufferCallsNothing) {
  const DWORD types[] = {FILE_TYPE_PIPE, FILE_TYPE_CHAR, FILE_TYPE_DISK};
  for (DWORD type : types) {
    fake::reset();
    open_on(&stream_, type);
    FLUSH(&stream_);
    // Called directly as well, because a pipe has no flush_func: the hook itself must make no
    // zero-byte write.
    FILEWRITEFUNC(&stream_);
    EXPECT_EQ(fake::count_calls("WriteFile"), 0) << "file type " << type;
    EXPECT_EQ(INOUTRES, 0);
  }
}

// Every operation that may set a number, run on a stream.
struct Operation {
  const char* name;
  std::function<void(TEXTREC*)> run;
};

// Shared by the tests for a pending number and for a wrong mode, so an operation added here is
// checked against both. The width of 300 exceeds the buffer, so ignoring either rule would force a
// write.
const Operation OPERATIONS[] = {
    {"WRITE_TEXT_STRING", [](TEXTREC* t) { write_text(t, "abc"); }},
    {"WRITE_TEXT_STRING with width",
     [](TEXTREC* t) {
       SHORTSTRING s = ss("abc");
       WRITE_TEXT_STRING(300, t, &s);
     }},
    {"WRITE_TEXT_SINT", [](TEXTREC* t) { WRITE_TEXT_SINT(5, t, -42); }},
    {"WRITE_TEXT_UINT", [](TEXTREC* t) { WRITE_TEXT_UINT(5, t, 42); }},
    {"WRITE_LINE_END", [](TEXTREC* t) { WRITE_LINE_END(t); }},
    {"FLUSH", [](TEXTREC* t) { FLUSH(t); }},
};

// With a number pending nothing happens at all: no byte, no hook, no platform call.
TEST_F(TextOutput, PendingNumberLeavesEverythingAsItWas) {
  open_on(&stream_, FILE_TYPE_CHAR);
  // Written before the number is set, since afterwards it would be refused. With 255 bytes waiting
  // there is room for one more, so an operation that went ahead with three bytes would also cause
  // a platform call.
  write_text(&stream_, std::string(255, 'w'));
  for (const Operation& op : OPERATIONS) {
    INOUTRES = 77;
    // Taken anew for each operation; comparing the whole record catches a change in any field, not
    // just in the buffer position.
    TEXTREC before = stream_;
    size_t calls_before = fake::calls().size();
    op.run(&stream_);
    EXPECT_EQ(INOUTRES, 77) << op.name;
    EXPECT_EQ(memcmp(&before, &stream_, sizeof stream_), 0) << op.name;
    EXPECT_EQ(fake::calls().size(), calls_before) << op.name;
  }
}

TEST_F(TextOutput, StreamNotOpenForOutputRefusesEveryOperation) {
  struct Case {
    int32_t mode;
    uint16_t result;
  };
  // Only a stream open for input gives 105. MODE_APPEND gets 103 like a closed one, although the
  // read side answers 104 for it.
  const Case cases[] = {{MODE_INPUT, 105},  {MODE_CLOSED, 103}, {MODE_INOUT, 103},
                        {MODE_APPEND, 103}, {0, 103},           {0x1234, 103}};
  for (const Case& c : cases) {
    for (const Operation& op : OPERATIONS) {
      StringOutput out(true);
      out.stream()->mode = c.mode;
      WRITE_BUFFER(out.stream(), "ab", 2);
      TEXTREC before = *out.stream();
      INOUTRES = 0;
      op.run(out.stream());
      EXPECT_EQ(INOUTRES, c.result) << op.name << " in mode " << std::hex << c.mode;
      EXPECT_EQ(memcmp(&before, out.stream(), sizeof before), 0) << op.name;
      EXPECT_TRUE(out.writes().empty()) << op.name;
    }
  }
}

// Blanks go in front; the text is never cut.
TEST_F(TextOutput, FieldWidthRightAlignsAndNeverCuts) {
  struct Case {
    int32_t width;
    std::function<void(int32_t, TEXTREC*)> write;
    std::string expected;
  };
  // The lambda keeps the pointer, not a copy of the text, and runs later from the table. That
  // holds for string literals, which live as long as the program; a temporary string's pointer
  // would dangle.
  auto text = [](const char* t) {
    return [t](int32_t width, TEXTREC* s) {
      SHORTSTRING string = ss(t);
      WRITE_TEXT_STRING(width, s, &string);
    };
  };
  auto sint = [](int32_t v) {
    return [v](int32_t width, TEXTREC* s) { WRITE_TEXT_SINT(width, s, v); };
  };
  auto uint = [](uint32_t v) {
    return [v](int32_t width, TEXTREC* s) { WRITE_TEXT_UINT(width, s, v); };
  };
  // The sign counts towards the width: -7 takes two characters, so width 4 adds two blanks.
  // INT32_MIN takes 11, so width 11 adds none and width 12 adds one. A width of zero or below
  // means no padding.
  const Case cases[] = {
      {5, text("abc"), "  abc"},
      {3, text("abc"), "abc"},
      {2, text("abc"), "abc"},
      {0, text("abc"), "abc"},
      {-4, text("abc"), "abc"},
      {2, text(""), "  "},
      {0, text(""), ""},
      {0, sint(0), "0"},
      {4, sint(-7), "  -7"},
      {0, sint(INT32_MIN), "-2147483648"},
      {11, sint(INT32_MIN), "-2147483648"},
      {12, sint(INT32_MIN), " -2147483648"},
      {0, sint(INT32_MAX), "2147483647"},
      {0, uint(UINT32_MAX), "4294967295"},
      {3, uint(0), "  0"},
      {300, text("abc"), std::string(297, ' ') + "abc"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    c.write(c.width, out.stream());
    // Both parts are needed: at width 300 the first 256 bytes have already gone out and 44 still
    // wait.
    EXPECT_EQ(out.written() + out.waiting(), c.expected) << "width " << c.width;
    EXPECT_EQ(INOUTRES, 0);
  }
}

TEST_F(TextOutput, DecimalFormsOfTheExtremes) {
  struct Case {
    int32_t value;
    std::string expected;
  };
  // INT32_MIN is the hard case, as its magnitude 2147483648 does not fit in an int32_t; INT32_MIN
  // + 1 is the nearest value whose magnitude does.
  const Case signed_cases[] = {{0, "0"},
                               {7, "7"},
                               {-1, "-1"},
                               {10, "10"},
                               {-10, "-10"},
                               {INT32_MAX, "2147483647"},
                               {INT32_MIN, "-2147483648"},
                               {INT32_MIN + 1, "-2147483647"}};
  for (const Case& c : signed_cases) {
    SHORTSTRING s;
    INT_STR(c.value, &s, 255);
    EXPECT_EQ(str(s), c.expected);
    // The longest form has 11 characters, so capacities 32 and 255 must give the same text.
    INT_STR(c.value, &s, 32);
    EXPECT_EQ(str(s), c.expected);
  }
  struct UCase {
    uint32_t value;
    std::string expected;
  };
  // From 2147483648 up the top bit is set, and a conversion that treated the value as signed would
  // print a minus.
  const UCase unsigned_cases[] = {{0, "0"},
                                  {9, "9"},
                                  {1000000000u, "1000000000"},
                                  {2147483648u, "2147483648"},
                                  {UINT32_MAX, "4294967295"}};
  for (const UCase& c : unsigned_cases) {
    SHORTSTRING s;
    UINT_STR(c.value, &s, 255);
    EXPECT_EQ(str(s), c.expected);
  }
}

TEST_F(TextOutput, CapacityCutsTheDecimalForm) {
  SHORTSTRING s;
  // The front is kept and the sign uses up capacity: "-2147483648" cut at 3 is "-21".
  INT_STR(INT32_MIN, &s, 3);
  EXPECT_EQ(str(s), "-21");
  UINT_STR(UINT32_MAX, &s, 4);
  EXPECT_EQ(str(s), "4294");
  // The string still holds "4294" from the call before, so this also shows that the conversion
  // replaces the old content even when nothing fits.
  INT_STR(-5, &s, 0);
  EXPECT_EQ(str(s), "");
}

// A write that fails or comes short gives 101, whatever the operating system said; the
// buffer is empty after it and the stream stays open.
TEST_F(TextOutput, FailedOrShortWriteGives101AndDropsTheBytes) {
  struct Case {
    const char* name;
    std::function<void(HANDLE)> script;
    std::string reached;
  };
  // Write protection would map to 150 in DO_WRITE, yet the stream reports 101 like the rest. In
  // the short write 3 of the 11 bytes arrive, and the other 8 are dropped rather than kept for a
  // later call.
  const Case cases[] = {
      {"reading end closed", [](HANDLE h) { fake::queue_write_error(h, ERROR_NO_DATA); }, ""},
      {"disk full", [](HANDLE h) { fake::queue_write_error(h, ERROR_DISK_FULL); }, ""},
      {"write protected", [](HANDLE h) { fake::queue_write_error(h, ERROR_WRITE_PROTECT); }, ""},
      {"short write", [](HANDLE h) { fake::queue_short_write(h, 3); }, "Ins"},
  };
  for (const Case& c : cases) {
    fake::reset();
    INOUTRES = 0;
    // A console, so that the line end triggers the one write; the nine letters before it only wait
    // in the buffer.
    HANDLE console = open_on(&stream_, FILE_TYPE_CHAR);
    c.script(console);
    write_text(&stream_, "Inserisci");
    WRITE_LINE_END(&stream_);
    EXPECT_EQ(INOUTRES, 101) << c.name;
    EXPECT_EQ(ERRNO, 0) << c.name;
    EXPECT_EQ(stream_.buf_pos, 0) << c.name;
    EXPECT_EQ(stream_.mode, MODE_OUTPUT) << c.name;
    EXPECT_EQ(fake::written(console), c.reached) << c.name;
    EXPECT_EQ(fake::count_calls("WriteFile"), 1) << c.name << ": no retry";
  }
}

// The whole request is taken even after the hook failed: the buffer fills and goes out again.
TEST_F(TextOutput, RequestIsFinishedAfterAFailedWrite) {
  HANDLE pipe = open_on(&stream_, FILE_TYPE_PIPE);
  // Every write has to fail, not just the next one, because the request below causes two.
  fake::fail_all_writes(pipe, ERROR_NO_DATA);
  write_text(&stream_, std::string(255, 'a'));
  SHORTSTRING abc = ss("abc");
  // The first 255 bytes set no number, as nothing was sent, so this call is accepted. Its 297
  // blanks go 1 to fill the buffer, 256 to fill it again after the first failed write, and 40
  // after the second; "abc" follows them. The number is checked on entry, not between the writes.
  WRITE_TEXT_STRING(300, &stream_, &abc);
  EXPECT_EQ(write_sizes(pipe), (std::vector<DWORD>{256, 256}));
  EXPECT_EQ(INOUTRES, 101);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stream_.buffer), stream_.buf_pos),
            std::string(40, ' ') + "abc");
}

}  // namespace
