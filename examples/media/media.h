// media: what its three files share, the totals of the numbers read and the routines.
#pragma once

#include "core/system.h"
#include "textio/textrec.h"

// C linkage: the backtrace lines name the routines as they are written here (clang would
// mangle even the names of static routines inside extern "C").
extern "C" {

struct TOTALS {
  int32_t count;  // numbers read
  int32_t sum;    // their sum; one that leaves 32 bits is run-time error 215
};

// Reads one number a line from INPUT until a line that is empty or blank, or the end of input.
void read_numbers(TOTALS* totals);
bool line_holds_number(TEXTREC* in);
// Reads one number and discards the rest of its line.
int32_t read_number(TEXTREC* in);
void add_number(TOTALS* totals, int32_t value);
// The mean truncated toward zero; with no numbers a division by zero, run-time error 200.
int32_t mean(const TOTALS* totals);
// Writes the count, the sum and the mean on three lines of OUTPUT.
void write_totals(const TOTALS* totals);
// Writes the text and a line end; write_number_line puts the value between them.
void write_line(TEXTREC* out, const char* text);
void write_number_line(TEXTREC* out, const char* text, int32_t value);
}
