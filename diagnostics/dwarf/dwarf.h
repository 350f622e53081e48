// The DWARF line lookup: function, line and file of a code address from the ".debug_*"
// sections of the program's own file, for files that carry no stabs. 32-bit DWARF 2 to 5.
#pragma once

#include <stdint.h>

#include "textio/shortstring.h"

extern "C" {

// A section of E: its file position and length; a length of 0 means absent.
struct TDWARFSECTION {
  uint32_t pos;
  uint32_t len;
  bool found;  // looked up in E since the file was opened
};

// The sections the lookup reads, each looked up in E when first read after an open.
struct TDWARFSECTIONS {
  TDWARFSECTION line;         // ".debug_line": the line programs
  TDWARFSECTION line_str;     // ".debug_line_str": names of DWARF 5 line tables
  TDWARFSECTION info;         // ".debug_info": the units and their entries
  TDWARFSECTION abbrev;       // ".debug_abbrev": the shapes of the entries
  TDWARFSECTION str;          // ".debug_str"
  TDWARFSECTION str_offsets;  // ".debug_str_offsets": DWARF 5 indexed strings
  TDWARFSECTION addr;         // ".debug_addr": DWARF 5 indexed addresses
  TDWARFSECTION aranges;      // ".debug_aranges": which unit holds an address
  TDWARFSECTION ranges;       // ".debug_ranges": DWARF 2 to 4 range lists
  TDWARFSECTION rnglists;     // ".debug_rnglists": DWARF 5 range lists
  TDWARFSECTION symtab;       // ELF ".symtab": names of functions the entries leave unmangled
  TDWARFSECTION strtab;       // ELF ".strtab": the symbols' names
};

extern TDWARFSECTIONS DWARFSECS;  // of the file E holds; valid while USEDWARF is set
extern bool USEDWARF;             // E has ".debug_line" and no stabs: lines come from DWARF

// The entries of one address that the lookup follows, the function and the calls inlined
// into it, one inside the other; of more, those between the fifteenth and the innermost are
// left out.
const int32_t DWARF_CHAIN_MAX = 16;

// A function that the call of the line before was inlined into, with the line of that call.
struct TDWARFCALLER {
  SHORTSTRING func;
  SHORTSTRING source;
  int32_t line;
};

// The callers of the last DWARFLINEINFO, innermost first: DWARFCALLERCOUNT of them.
extern TDWARFCALLER DWARFCALLERS[DWARF_CHAIN_MAX - 1];
extern int32_t DWARFCALLERCOUNT;

// Finds the DWARF sections of E; gives true when it has a ".debug_line".
bool OPENDWARF(void);

// Function, line and file of a, an address as linked, from the DWARF of E; where a lies in
// code inlined into its function, the callers go to DWARFCALLERS. Leaves func and
// source empty and line 0 where nothing covers a; a damaged section ends the search with
// what was found before it. A failed read raises a run-time error.
// Nothing is allocated. Static memory, 38.3 KiB in all: the sections are read through fixed
// blocks (10 KiB); the abbreviations of a unit are indexed and decoded into 16 KiB (1,024
// codes, 1,024 operations); the line program's header and the formats of its tables take
// 2.8 KiB; the chain of inlined calls and their callers' lines, 7.9 KiB. The search takes at
// most 1.4 KiB of stack below its caller (GCC 12, -O2, i386: 1256 bytes from
// -fcallgraph-info=su, the paths of a run-time error aside, and 128 more for the walk of the
// chain, from -fstack-usage), 2.1 KiB for the whole backtrace line from STABBACKTRACESTR.
void DWARFLINEINFO(uint32_t a, SHORTSTRING* func, SHORTSTRING* source, int32_t* line);

}  // extern "C"
