// Fuzzes the reading side of the dialogue: arbitrary standard input, delivered in refills of
// arbitrary sizes, read as the dialogue reads it and checked against a model of the syntax.
//
// Input layout: byte 0 chooses the refill sizes and how the input ends; the next (byte 0 & 7)
// bytes give the refill sizes in turn (each byte + 1, so 1 to 256, cycled); the rest is the
// standard input. Without sizes the whole input is offered at once, 256 bytes per read.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "tests/support/fake_platform.h"
#include "textio/textrec.h"

namespace {

const uint8_t CR = 13;
const uint8_t LF = 10;
const size_t TOKEN_ROOM = 255;

// How the input ends after its last byte: the read that delivers nothing, or a failed read.
struct Ending {
  bool fails;
  DWORD code;
};
const Ending ENDINGS[16] = {
    {false, 0},
    {true, ERROR_BROKEN_PIPE},
    {true, ERROR_INVALID_HANDLE},
    {true, ERROR_ACCESS_DENIED},
    {true, 19},
    {true, 25},
    {true, 31},
    {true, 32},
    {true, 145},
    {true, 183},
    {true, 87},
    {true, 232},
    {true, 998},
    {true, 30},
    {false, 0},
    {true, 1},
};

// The pending I/O result a failed read leaves: the device faults 19 to 31 become 150 to
// 162, three codes become "access denied" (5), every other code is kept.
uint16_t result_of(DWORD code) {
  if (code >= 19 && code <= 31) return static_cast<uint16_t>(code - 19 + 150);
  if (code == 32 || code == 145 || code == 183) return 5;
  return static_cast<uint16_t>(code);
}

int digit_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Conversion {
  int32_t value;
  int32_t error;  // 0, or the 1-based position of the first byte that cannot belong
};

// The integer syntax: blanks and tabs, a sign, a radix prefix ("$", "x", "X", "0x", "0X" for 16,
// "%" for 2, "&" for 8), then one or more digits of the radix and nothing else. Decimal stays
// within the signed 32-bit range; other radices may fill 32 bits, whose pattern is the value.
Conversion convert(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool minus = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
  unsigned radix = 10;
  if (i < text.size()) {
    char c = text[i];
    bool zero_x = c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
    if (c == '$' || c == 'x' || c == 'X') {
      radix = 16, i += 1;
    } else if (zero_x) {
      radix = 16, i += 2;
    } else if (c == '%') {
      radix = 2, i += 1;
    } else if (c == '&') {
      radix = 8, i += 1;
    }
  }
  if (i == text.size()) return {0, static_cast<int32_t>(i + 1)};
  uint64_t limit = radix != 10 ? 0xFFFFFFFFu : minus ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t magnitude = 0;
  for (size_t k = i; k < text.size(); ++k) {
    int d = digit_value(static_cast<uint8_t>(text[k]));
    if (d < 0 || static_cast<unsigned>(d) >= radix) return {0, static_cast<int32_t>(k + 1)};
    magnitude = magnitude * radix + static_cast<unsigned>(d);  // below 2^37: no wrap in 64 bits
    if (magnitude > limit) return {0, static_cast<int32_t>(k + 1)};
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (minus) bits = 0u - bits;
  return {static_cast<int32_t>(bits), 0};
}

// Standard input as one byte sequence: where the refills fall changes nothing but when the
// read after the last byte is made, and that follows from which step needed another byte.
struct Input {
  std::string_view bytes;  // the fuzzer's own data: copying an Input copies no bytes
  Ending ending;
  size_t pos = 0;
  bool read_past_end = false;
  uint16_t result = 0;

  bool at_end() const { return pos == bytes.size(); }
  uint8_t at(size_t i) const { return static_cast<uint8_t>(bytes[i]); }
  // The read made once all bytes are taken and a step wants more; later ones deliver nothing.
  void read_after_end() {
    if (read_past_end) return;
    read_past_end = true;
    if (ending.fails && ending.code != ERROR_BROKEN_PIPE) result = result_of(ending.code);
  }
};

// A number: white space (every byte up to 32) is skipped across lines; the token is the run
// of bytes above 32 that follows, at most 255 of them. A Ctrl-Z is end of input and stays.
int32_t model_read(Input& in) {
  if (in.at_end()) in.read_after_end();
  size_t start = in.pos;
  while (start < in.bytes.size() && in.at(start) <= ' ' && in.at(start) != CTRLZ) ++start;
  in.pos = start;
  if (in.at_end()) {
    in.read_after_end();
    return 0;
  }
  if (in.at(start) == CTRLZ) return 0;
  size_t end = start;
  while (end < in.bytes.size() && in.at(end) > ' ' && end - start < TOKEN_ROOM) ++end;
  in.pos = end;
  if (in.at_end()) in.read_after_end();
  Conversion c = convert(in.bytes.substr(start, end - start));
  if (c.error != 0) in.result = 106;
  return c.value;
}

// The rest of a line: up to and with LF, CR LF or a lone CR; a Ctrl-Z stops before itself.
void model_readln(Input& in) {
  size_t end = in.pos;
  while (end < in.bytes.size() && in.at(end) != LF && in.at(end) != CR && in.at(end) != CTRLZ)
    ++end;
  in.pos = end;
  if (in.at_end()) {
    in.read_after_end();
    return;
  }
  if (in.at(end) == CTRLZ) return;
  in.pos = end + 1;
  if (in.at(end) == LF) return;
  if (in.at_end()) {
    in.read_after_end();
    return;
  }
  if (in.at(in.pos) == LF) ++in.pos;
}

// What the dialogue's reads end with: both numbers, and the step (1 to 5) whose I/O check
// found a pending result, with that result; step 0 when every check passed.
struct Outcome {
  int32_t n = 0, d = 0;
  int step = 0;
  uint16_t result = 0;
};

Outcome model_dialogue(Input in) {
  Outcome o;
  for (int step = 1; step <= 5 && o.step == 0; ++step) {
    if (step == 1) o.n = model_read(in);
    if (step == 3) o.d = model_read(in);
    if (step == 2 || step == 4 || step == 5) model_readln(in);
    if (in.result != 0) o.step = step, o.result = in.result;
  }
  return o;
}

// The same five steps on INPUT, over the fake platform's standard input.
Outcome run_dialogue() {
  Outcome o;
  for (int step = 1; step <= 5 && o.step == 0; ++step) {
    if (step == 1) READ_TEXT_SINT(&INPUT, &o.n);
    if (step == 3) READ_TEXT_SINT(&INPUT, &o.d);
    if (step == 2 || step == 4 || step == 5) READLN_END(&INPUT);
    if (INOUTRES != 0) o.step = step, o.result = INOUTRES;
  }
  return o;
}

[[noreturn]] void mismatch(const char* what, long got, long expected) {
  fprintf(stderr, "integer input: %s is %ld, the model says %ld\n", what, got, expected);
  abort();
}

void expect_equal(const char* what, long got, long expected) {
  if (got != expected) mismatch(what, got, expected);
}

// VAL_SINT on its own, over the first 255 bytes, blanks and all.
void check_conversion(std::string_view text) {
  SHORTSTRING s;
  s.len = static_cast<uint8_t>(text.size() < TOKEN_ROOM ? text.size() : TOKEN_ROOM);
  for (int i = 0; i < s.len; ++i) s.text[i] = text[i];
  int32_t error = -1;
  int32_t value = VAL_SINT(&s, &error);
  Conversion expected = convert(std::string_view(s.text, s.len));
  expect_equal("VAL_SINT's error position", error, expected.error);
  expect_equal("VAL_SINT's value", value, expected.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header = size > 0 ? data[0] : 0;
  size_t size_count = header & 7;
  if (size < 1 + size_count) return 0;
  const uint8_t* sizes = data + 1;
  Input in;
  in.bytes =
      std::string_view(reinterpret_cast<const char*>(data + 1 + size_count), size - 1 - size_count);
  in.ending = ENDINGS[(header >> 3) & 15];

  check_conversion(in.bytes);

  fake::reset();
  HANDLE input = fake::std_handle(STD_INPUT_HANDLE);
  size_t chunks = 0;
  for (size_t at = 0; at < in.bytes.size(); ++chunks) {
    size_t length = size_count == 0 ? in.bytes.size() : sizes[chunks % size_count] + 1u;
    if (length > in.bytes.size() - at) length = in.bytes.size() - at;
    fake::queue_read(input, std::string(in.bytes.substr(at, length)));
    at += length;
  }
  if (in.ending.fails) fake::queue_read_error(input, in.ending.code);
  INOUTRES = 0;
  ERRNO = 0;
  SYSINITSTDIO();

  Outcome got = run_dialogue();
  Outcome expected = model_dialogue(in);
  expect_equal("the step that failed", got.step, expected.step);
  expect_equal("the pending result", got.result, expected.result);
  expect_equal("N", got.n, expected.n);
  expect_equal("D", got.d, expected.d);

  // One read per refill, each for the whole buffer, and at most one more per step once the
  // input has ended; whole chunks of 256 bytes may arrive in more than one piece.
  size_t reads = 0;
  for (const fake::Call& call : fake::calls()) {
    if (call.service != "ReadFile") continue;
    ++reads;
    expect_equal("the count a read asks for", call.count, TEXTRECBUFSIZE);
  }
  size_t most = (size_count == 0 ? in.bytes.size() / 256 + 1 : chunks) + 1 + 5;
  if (reads > most)
    mismatch("the number of reads", static_cast<long>(reads), static_cast<long>(most));
  return 0;
}
