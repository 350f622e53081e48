// wc: what its two files share, the counts of one file and the routines.
#pragma once

#include "core/system.h"
#include "textio/textrec.h"

// C linkage: the backtrace lines name the routines as they are written here.
extern "C" {

struct COUNTS {
  uint32_t lines;  // line feeds
  uint32_t words;  // runs of bytes that are no white space
  uint32_t bytes;  // up to the end of the file or a Ctrl-Z, which ends a text
};

// Counts the stream from where it stands to its end.
void count_stream(TEXTREC* in, COUNTS* counts);
void add_counts(COUNTS* total, const COUNTS* counts);
// Writes the three counts in columns of 7, then the name when it is not empty.
void write_counts(const COUNTS* counts, const SHORTSTRING* name);
}
