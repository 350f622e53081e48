// Linux i386 stand-in for the Windows environment: variables looked up in the environment the
// kernel handed over, and the last error a caller sets before it asks.
#include "platform/linux_i386/errors.h"
#include "platform/linux_i386/syscall.h"
#include "platform/platform.h"

using namespace linux_i386;

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Gives the value of entry when it is name=value: exactly when exact is set, else with
// letters of either case, as Windows compares the names of variables.
const char* value_of(const char* entry, const char* name, bool exact) {
  const char* e = entry;
  for (const char* n = name; *n != 0; ++n, ++e) {
    if (*e == 0) return nullptr;
    if (exact ? *e != *n : upper(*e) != upper(*n)) return nullptr;
  }
  return *e == '=' ? e + 1 : nullptr;
}

}  // namespace

extern "C" {

// Gives the value's length when it fits with its NUL, else the size it needs, NUL counted;
// 0 with ERROR_ENVVAR_NOT_FOUND for a variable that is not there. A name spelled exactly is
// taken first, then one that differs only in case.
DWORD WINAPI GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  const char* value = nullptr;
  bool plain = name[0] != 0;
  for (const char* n = name; *n != 0; ++n)
    if (*n == '=') plain = false;
  char* const* envp = linux_i386_envp;
  // the kernel ends the environment with a null pointer
  for (int pass = 0; plain && envp != nullptr && value == nullptr && pass < 2; ++pass)
    for (char* const* entry = envp; *entry != nullptr && value == nullptr; ++entry)
      value = value_of(*entry, name, pass == 0);
  if (value == nullptr) {
    set_last_error(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD length = 0;
  while (value[length] != 0) ++length;
  if (length >= size) return length + 1;
  __builtin_memcpy(buffer, value, length);
  buffer[length] = 0;
  set_last_error(0);
  return length;
}

// Here, beside its one caller's service: a caller clears the error to tell an empty variable
// from a missing one.
void WINAPI SetLastError(DWORD code) { set_last_error(code); }

}  // extern "C"
