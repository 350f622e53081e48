// Body of the services' table: the first argument names a service, the others are its input.
// Each service writes what it did to standard output, one fact a line, so that both programs
// can be held to the same bytes.
#include "core/system.h"

static TEXTREC file;
static TEXTREC other;

static void text(TEXTREC* t, const char* s) {
  SHORTSTRING line;
  ss_assign_cstr(&line, s);
  WRITE_TEXT_STRING(0, t, &line);
  IOCHECK();
}

static void line(const char* s) {
  text(GET_OUTPUT(), s);
  WRITE_LINE_END(GET_OUTPUT());
  IOCHECK();
}

// "what: number", for the results a service leaves in INOUTRES
static void result(const char* what, uint32_t number) {
  text(GET_OUTPUT(), what);
  text(GET_OUTPUT(), ": ");
  WRITE_TEXT_UINT(0, GET_OUTPUT(), number);
  WRITE_LINE_END(GET_OUTPUT());
  IOCHECK();
}

static void bracketed(const SHORTSTRING* s) {
  text(GET_OUTPUT(), "[");
  WRITE_TEXT_STRING(0, GET_OUTPUT(), s);
  text(GET_OUTPUT(), "]");
}

static void arguments() {
  result("count", PARAMCOUNT());
  SHORTSTRING s;
  for (int32_t i = 2; i <= PARAMCOUNT(); ++i) {
    PARAMSTR(i, &s);
    bracketed(&s);
    WRITE_LINE_END(GET_OUTPUT());
    IOCHECK();
  }
}

static void environment() {
  SHORTSTRING name, value;
  for (int32_t i = 2; i <= PARAMCOUNT(); ++i) {
    PARAMSTR(i, &name);
    WRITE_TEXT_STRING(0, GET_OUTPUT(), &name);
    if (GET_ENVIRONMENT_VARIABLE(&name, &value)) {
      text(GET_OUTPUT(), " = ");
      bracketed(&value);
    } else {
      text(GET_OUTPUT(), " is not set");
    }
    WRITE_LINE_END(GET_OUTPUT());
    IOCHECK();
  }
}

// Every writing routine, on standard error, between two lines of standard output.
static void standard_error() {
  line("before");
  TEXTREC* e = GET_ERROUTPUT();
  text(e, "error:");
  WRITE_TEXT_SINT(4, e, -12);
  WRITE_TEXT_UINT(11, e, 4294967295u);
  WRITE_TEXT_CHAR(2, e, '!');
  WRITE_TEXT_HEX(9, e, 0xBEEF, 6);
  WRITE_LINE_END(e);
  IOCHECK();
  line("after");
}

static void hexadecimal() {
  static const struct {
    int32_t width;
    uint32_t value;
    int32_t digits;
  } CASES[] = {{0, 0, 0}, {0, 0xFF, 0},        {6, 0xFF, 0},    {0, 0xFF, 4},
               {0, 0, 8}, {0, 0xFFFFFFFFu, 0}, {0, 0x1234, 12}, {3, 0xABCDE, 0}};
  for (const auto& c : CASES) {
    text(GET_OUTPUT(), "[");
    WRITE_TEXT_HEX(c.width, GET_OUTPUT(), c.value, c.digits);
    text(GET_OUTPUT(), "]");
  }
  WRITE_LINE_END(GET_OUTPUT());
  text(GET_OUTPUT(), "[");
  WRITE_TEXT_CHAR(3, GET_OUTPUT(), 'x');
  WRITE_TEXT_CHAR(0, GET_OUTPUT(), 'y');
  text(GET_OUTPUT(), "]");
  WRITE_LINE_END(GET_OUTPUT());
  IOCHECK();
}

// Standard input byte by byte, each in hexadecimal, up to the end (a Ctrl-Z ends it too).
static void characters() {
  TEXTREC* in = GET_INPUT();
  while (!EOF_TEXT(in)) {
    IOCHECK();
    char c;
    READ_TEXT_CHAR(in, &c);
    IOCHECK();
    WRITE_TEXT_HEX(3, GET_OUTPUT(), (uint8_t)c, 2);
  }
  IOCHECK();
  char after;
  READ_TEXT_CHAR(in, &after);
  text(GET_OUTPUT(), " end, then ");
  WRITE_TEXT_HEX(0, GET_OUTPUT(), (uint8_t)after, 2);
  WRITE_LINE_END(GET_OUTPUT());
  IOCHECK();
}

// Lines of a stream: each one's length and bytes, read at most 255 at a time.
static void lines_of(TEXTREC* in) {
  while (!EOF_TEXT(in)) {
    IOCHECK();
    SHORTSTRING s;
    READ_TEXT_LINE(in, &s);
    IOCHECK();
    WRITE_TEXT_UINT(3, GET_OUTPUT(), s.len);
    text(GET_OUTPUT(), " ");
    bracketed(&s);
    if (EOLN_TEXT(in)) text(GET_OUTPUT(), " eoln");
    WRITE_LINE_END(GET_OUTPUT());
    IOCHECK();
    if (EOLN_TEXT(in)) READLN_END(in);
    IOCHECK();
  }
  IOCHECK();
}

static void assign_argument(TEXTREC* t, int32_t index) {
  SHORTSTRING name;
  PARAMSTR(index, &name);
  ASSIGN(t, &name);
}

// The file named by the second argument, read through; a failure is a run-time error.
static void read_file() {
  assign_argument(&file, 2);
  RESET_TEXT(&file);
  IOCHECK();
  lines_of(&file);
  CLOSE_TEXT(&file);
  IOCHECK();
}

// The third and later arguments written as lines to the file the second names, in the
// direction of open, and the file read back.
static void write_file(void (*open)(TEXTREC*)) {
  assign_argument(&file, 2);
  open(&file);
  IOCHECK();
  SHORTSTRING s;
  for (int32_t i = 3; i <= PARAMCOUNT(); ++i) {
    PARAMSTR(i, &s);
    WRITE_TEXT_STRING(0, &file, &s);
    IOCHECK();
    WRITE_LINE_END(&file);
    IOCHECK();
  }
  CLOSE_TEXT(&file);
  IOCHECK();
  read_file();
}

// The result of opening each named file for reading, taken with IORESULT.
static void open_results() {
  for (int32_t i = 2; i <= PARAMCOUNT(); ++i) {
    assign_argument(&file, i);
    RESET_TEXT(&file);
    SHORTSTRING name;
    PARAMSTR(i, &name);
    uint16_t number = IORESULT();
    WRITE_TEXT_STRING(0, GET_OUTPUT(), &name);
    result("", number);
    if (number == 0) CLOSE_TEXT(&file);
    IOCHECK();
  }
}

// Text without a line end to the file the second argument names: it goes out at the close.
static void write_at_close() {
  assign_argument(&file, 2);
  REWRITE_TEXT(&file);
  IOCHECK();
  text(&file, "waits in the buffer");
  CLOSE_TEXT(&file);
  IOCHECK();
  line("closed");
}

// The mode errors, each taken with IORESULT: a record that was never assigned, one that is
// closed, and one open in the other direction (standard input and output, by the empty name).
static void mode_errors() {
  SHORTSTRING none;
  ss_clear(&none);
  char c;
  __builtin_memset(&other, 0xFF, sizeof other);
  RESET_TEXT(&other);
  result("reset never assigned", IORESULT());
  ASSIGN(&other, &none);
  READ_TEXT_CHAR(&other, &c);
  result("read closed", IORESULT());
  WRITE_TEXT_STRING(0, &other, &none);
  result("write closed", IORESULT());
  CLOSE_TEXT(&other);
  result("close closed", IORESULT());
  RESET_TEXT(&other);
  result("reset standard input", IORESULT());
  WRITE_LINE_END(&other);
  result("write input", IORESULT());
  REWRITE_TEXT(&other);
  result("rewrite standard output", IORESULT());
  READ_TEXT_CHAR(&other, &c);
  result("read output", IORESULT());
  bool at_end = EOF_TEXT(&other);
  uint16_t number = IORESULT();
  result("eof of output", at_end);
  result("after eof", number);
  CLOSE_TEXT(&other);
  result("close", IORESULT());
}

// Static objects: their constructors leave a trace, read here; their destructors write
// theirs once this service asked for it, after the exit procedure.
static char trace[64];
static int32_t traced = 0;
static bool destructors_speak = false;

struct Traced {
  char name;
  explicit Traced(char n) : name(n) {
    if (traced < (int32_t)sizeof trace) trace[traced++] = n;
  }
  ~Traced() {
    if (!destructors_speak) return;
    text(GET_OUTPUT(), "destructor ");
    WRITE_TEXT_CHAR(0, GET_OUTPUT(), name);
    WRITE_LINE_END(GET_OUTPUT());
  }
};

static Traced first('a');
static Traced second('b');

// A constructor of a lower priority number runs before the objects of the default one, in
// both compilers' lists (.init_array.00101 sorted first; MinGW's .ctors.65434 last, and the
// list runs from its end).
__attribute__((constructor(101))) static void early() {
  if (traced < (int32_t)sizeof trace) trace[traced++] = 'p';
}

static void exit_procedure() { line("exit procedure"); }

static void static_objects() {
  SHORTSTRING s;
  s.len = (uint8_t)traced;
  __builtin_memcpy(s.text, trace, traced);
  text(GET_OUTPUT(), "constructed ");
  bracketed(&s);
  WRITE_LINE_END(GET_OUTPUT());
  IOCHECK();
  destructors_speak = true;
  EXITPROC = exit_procedure;
}

static void standard_input_lines() { lines_of(GET_INPUT()); }
static void rewritten_file() { write_file(REWRITE_TEXT); }
static void appended_file() { write_file(APPEND_TEXT); }

static const struct {
  const char* name;
  void (*run)();
} SERVICES[] = {
    {"args", arguments},
    {"env", environment},
    {"stderr", standard_error},
    {"hex", hexadecimal},
    {"chars", characters},
    {"lines", standard_input_lines},
    {"read", read_file},
    {"write", rewritten_file},
    {"append", appended_file},
    {"open", open_results},
    {"write-at-close", write_at_close},
    {"modes", mode_errors},
    {"statics", static_objects},
};

static bool same(const SHORTSTRING* s, const char* name) {
  int32_t i = 0;
  for (; name[i] != 0; ++i)
    if (i >= s->len || s->text[i] != name[i]) return false;
  return i == s->len;
}

int main() {
  INITIALIZEMODULES();
  SHORTSTRING service;
  PARAMSTR(1, &service);
  for (const auto& entry : SERVICES)
    if (same(&service, entry.name)) entry.run();
  DO_EXIT();
}
