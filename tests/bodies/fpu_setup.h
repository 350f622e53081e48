// The fault bodies' view of the floating-point units: lines that show the x87 words and
// MXCSR, read only with instructions that raise no pending exception.
#pragma once

#include "core/system.h"
#include "textio/textrec.h"

static void append_hex(SHORTSTRING* text, const char* label, uint32_t value, int32_t digits) {
  SHORTSTRING hex;
  ss_append_cstr(text, label);
  HEXSTR(value, digits, &hex);
  ss_append_ss(text, &hex);
}

// Writes a line: "x87 control word $" and the control word, then the label and the value.
static void show_control_word_and(const char* label, uint32_t value, int32_t digits) {
  uint16_t control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  SHORTSTRING text;
  ss_clear(&text);
  append_hex(&text, "x87 control word $", control & 0x1F3F, 4);  // bit 6 is reserved, read as 1
  append_hex(&text, label, value, digits);
  WRITE_TEXT_STRING(0, GET_OUTPUT(), &text);
  WRITE_LINE_END(GET_OUTPUT());
}

// Writes the units as system initialisation left them: "x87 control word $1332, MXCSR
// $00001900" once the processor set-up has run.
static void show_fpu_setup() {
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  show_control_word_and(", MXCSR $", mxcsr, 8);
}
