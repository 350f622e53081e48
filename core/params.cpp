// The command-line arguments and the environment: the command line split by Windows' rules
// on both platforms (the Linux stand-in composes it from argv by the same rules), and
// variables by name. Nothing is kept: each call splits the line again, from its start.
#include "core/system.h"
#include "platform/platform.h"

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static void put(SHORTSTRING* s, char c) { ss_append(s, &c, 1); }

// The program's name, the first word: up to the next quote when it begins with one, else up
// to a blank; backslashes are taken as they are. Gives the position after it.
static const char* program_name(const char* p, SHORTSTRING* s) {
  if (*p == '"') {
    for (++p; *p != 0 && *p != '"'; ++p) put(s, *p);
    return *p == '"' ? p + 1 : p;
  }
  for (; *p != 0 && !is_blank(*p); ++p) put(s, *p);
  return p;
}

// One argument from p, which is no blank: 2n backslashes and a quote give n backslashes and
// open or close a quoted part, 2n + 1 and a quote give n and a quote; other backslashes are
// taken as they are; inside a quoted part "" gives a quote and the part goes on. Gives the
// position after it.
static const char* argument(const char* p, SHORTSTRING* s) {
  bool quoted = false;
  // bounded by the line's NUL
  while (*p != 0 && (quoted || !is_blank(*p))) {
    if (*p == '\\') {
      const char* q = p;
      while (*q == '\\') ++q;
      int32_t count = (int32_t)(q - p);
      if (*q != '"') {
        for (int32_t i = 0; i < count; ++i) put(s, '\\');
        p = q;
        continue;
      }
      for (int32_t i = 0; i < count / 2; ++i) put(s, '\\');
      if (count % 2 == 1) {
        put(s, '"');
        p = q + 1;
      } else {
        p = q;  // the quote opens or closes
      }
    } else if (*p == '"') {
      if (quoted && p[1] == '"') {
        put(s, '"');
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else {
      put(s, *p++);
    }
  }
  return p;
}

static const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Gives the position of the first argument after the program's name, which goes into s.
static const char* after_program_name(SHORTSTRING* s) {
  ss_clear(s);
  const char* p = GetCommandLineA();
  if (p == nullptr) return "";
  return skip_blanks(program_name(p, s));
}

int32_t PARAMCOUNT(void) {
  SHORTSTRING scratch;
  const char* p = after_program_name(&scratch);
  int32_t count = 0;
  // bounded by the line's NUL: every argument takes at least one byte
  for (; *p != 0; ++count) {
    ss_clear(&scratch);
    p = skip_blanks(argument(p, &scratch));
  }
  return count;
}

void PARAMSTR(int32_t index, SHORTSTRING* s) {
  const char* p = after_program_name(s);
  if (index == 0) return;
  ss_clear(s);
  // bounded by the line's NUL, as in PARAMCOUNT
  for (int32_t i = 1; i <= index && *p != 0; ++i) {
    ss_clear(s);
    p = skip_blanks(argument(p, s));
    if (i == index) return;
  }
  ss_clear(s);
}

// Room for the longest value Windows keeps, so that a long one is cut here, not refused.
static char VALUE[32768];

bool GET_ENVIRONMENT_VARIABLE(const SHORTSTRING* name, SHORTSTRING* value) {
  ss_clear(value);
  char key[SHORTSTRING_MAX + 1];
  __builtin_memcpy(key, name->text, name->len);
  key[name->len] = 0;
  // an empty value gives 0 as a missing one does; only the error code tells them apart
  SetLastError(0);
  DWORD length = GetEnvironmentVariableA(key, VALUE, sizeof VALUE);
  if (length == 0) return GetLastError() == 0;
  if (length >= sizeof VALUE) return true;  // longer than Windows keeps any: left empty
  ss_append(value, VALUE, (int32_t)length);
  return true;
}
