// Linux i386 stand-in for the Windows command line: composed from argv so that Windows' rules
// for splitting one give back the same arguments.
#include "platform/linux_i386/errors.h"
#include "platform/linux_i386/syscall.h"
#include "platform/platform.h"

using namespace linux_i386;

// Windows' limit for a command line, its NUL counted. Composed when first asked for, from the
// kernel's argv, which does not change while the program runs.
static const uint32_t COMMAND_LINE_SIZE = 32768;
FAULT_PATH_BUFFER static char command_line[COMMAND_LINE_SIZE];
static bool command_line_composed = false;

namespace {

// Appends to the command line, failing once a byte would not fit with the NUL behind it.
struct LineWriter {
  uint32_t length = 0;
  bool full = false;

  void put(char c) {
    if (length + 1 >= COMMAND_LINE_SIZE) {
      full = true;
      return;
    }
    command_line[length++] = c;
  }
  void put_backslashes(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) put('\\');
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool needs_quotes(const char* argument) {
  if (argument[0] == 0) return true;
  for (const char* c = argument; *c != 0; ++c)
    if (is_blank(*c) || *c == '"') return true;
  return false;
}

// The program's name is split by a rule of its own: up to the next quote when it begins with
// one, else up to a blank, backslashes taken as they are. A quote cannot be written inside
// it, and a Windows file name holds none: a quote of the name is left out.
void put_program_name(LineWriter* w, const char* name) {
  bool quoted = needs_quotes(name);
  if (quoted) w->put('"');
  for (const char* c = name; *c != 0; ++c)
    if (*c != '"') w->put(*c);
  if (quoted) w->put('"');
}

// Backslashes are taken as they are unless a quote follows them: then 2n of them stand for
// n and the quote opens or closes the quoted part, 2n + 1 for n and a quote of the argument.
void put_argument(LineWriter* w, const char* argument) {
  if (!needs_quotes(argument)) {
    for (const char* c = argument; *c != 0; ++c) w->put(*c);
    return;
  }
  w->put('"');
  uint32_t backslashes = 0;
  for (const char* c = argument; *c != 0; ++c) {
    if (*c == '\\') {
      ++backslashes;
      continue;
    }
    if (*c == '"') {
      w->put_backslashes(2 * backslashes + 1);
    } else {
      w->put_backslashes(backslashes);
    }
    w->put(*c);
    backslashes = 0;
  }
  // doubled, so that the closing quote stays a quote
  w->put_backslashes(2 * backslashes);
  w->put('"');
}

// An argument that does not fit whole is left out, and every one after it.
void compose_command_line() {
  LineWriter w;
  char* const* argv = linux_i386_argv;
  if (argv == nullptr || argv[0] == nullptr) return;
  put_program_name(&w, argv[0]);
  // the kernel ends argv with a null pointer
  for (char* const* argument = argv + 1; *argument != nullptr && !w.full; ++argument) {
    uint32_t before = w.length;
    w.put(' ');
    put_argument(&w, *argument);
    if (w.full) w.length = before;
  }
  command_line[w.length] = 0;
}

}  // namespace

extern "C" {

char* WINAPI GetCommandLineA(void) {
  if (!command_line_composed) {
    command_line_composed = true;
    compose_command_line();
  }
  return command_line;
}

}  // extern "C"
