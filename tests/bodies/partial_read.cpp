// Platform body (Linux): ReadProcessMemory of 16 bytes whose last 8 lie past the program's
// memory, in the page after the end of its data, where nothing is mapped. As on Windows the
// read fails, says how many bytes it copied and gives ERROR_PARTIAL_COPY. The body writes
// what it got and ends with run-time error 1 of its own, so that the report's shape is judged.
#include "core/system.h"
#include "platform/platform.h"
#include "textio/textrec.h"

extern "C" char _end[];  // GNU ld: the end of the image's data

static void append_number(SHORTSTRING* text, const char* label, uint32_t value) {
  SHORTSTRING digits;
  ss_append_cstr(text, label);
  UINT_STR(value, &digits, SHORTSTRING_MAX);
  ss_append_ss(text, &digits);
}

int main() {
  INITIALIZEMODULES();
  uintptr_t unmapped = (reinterpret_cast<uintptr_t>(_end) + 0xFFF) & ~static_cast<uintptr_t>(0xFFF);
  uint8_t bytes[16];
  SIZE_T copied = 0xFFFF;
  BOOL whole = ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(unmapped - 8), bytes,
                                 sizeof bytes, &copied);
  DWORD error = whole ? 0 : GetLastError();
  SHORTSTRING text;
  ss_clear(&text);
  append_number(&text, "whole ", whole);
  append_number(&text, ", copied ", copied);
  append_number(&text, ", error ", error);
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  WRITE_LINE_END(GET_OUTPUT());
  HANDLEERROR(1);
}
