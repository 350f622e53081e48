// Fuzzes the demangler: arbitrary bytes as a symbol's name, printed in a room the input
// chooses. Every name must end within the room, a name that does not begin as a mangled one
// must come back as it is, the same name must give the same text whatever was demangled
// before it, and a smaller room must give the same text cut with the mark.
//
// Input layout: byte 0 chooses the room (1 to 256 characters); the rest is the name.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "diagnostics/names/demangle.h"

namespace {

const int32_t WIDE = 1 << 16;  // room for any text the step count lets through
char wide[WIDE];
char narrow[257];

[[noreturn]] void fault(const char* what, const std::string& name) {
  fprintf(stderr, "demangle: %s: %s\n", what, name.c_str());
  abort();
}

std::string demangled(const std::string& name, char* out, int32_t room) {
  int32_t length = DEMANGLE(name.data(), static_cast<int32_t>(name.size()), out, room);
  if (length < 0 || length > room) fault("the text overflows its room", name);
  return std::string(out, static_cast<size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int32_t room = data[0] + 1;
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string text = demangled(name, narrow, room);
  if (name.compare(0, 2, "_Z") != 0) {
    std::string as_is = name.size() <= static_cast<size_t>(room) ? name
                        : room >= 3 ? name.substr(0, static_cast<size_t>(room - 3)) + "..."
                                    : name.substr(0, static_cast<size_t>(room));
    if (text != as_is) fault("a name that is not mangled changed", name);
  }
  if (demangled(name, narrow, room) != text) fault("the same name gave another text", name);

  // the whole text, cut to the room, is the narrow one: unless the narrow printing stopped
  // before the part that makes the name one to leave as it is
  std::string whole = demangled(name, wide, WIDE);
  if (whole.size() <= static_cast<size_t>(room)) {
    if (text != whole) fault("a text that fits its room differs from the whole text", name);
  } else if (room >= 3 && whole != name) {
    if (text != whole.substr(0, static_cast<size_t>(room - 3)) + "...")
      fault("the text in a small room is not the whole text cut with the mark", name);
  }

  // appended to a line that leaves it the same room (the line's own at most)
  int32_t line_room = room < SHORTSTRING_MAX ? room : SHORTSTRING_MAX;
  SHORTSTRING line;
  line.len = static_cast<uint8_t>(SHORTSTRING_MAX - line_room);
  __builtin_memset(line.text, 'x', line.len);
  int32_t before = line.len;
  DEMANGLE_APPEND(&line, name.data(), static_cast<int32_t>(name.size()));
  if (std::string(line.text + before, static_cast<size_t>(line.len - before)) !=
      demangled(name, narrow, line_room))
    fault("the appended text is not the text in the line's room", name);
  return 0;
}
