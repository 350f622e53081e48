// Source-line backtraces: function, line and file of a code address, read from the stabs
// of the program's own executable file (or of the debug file it links to).
#pragma once

#include <stdint.h>

#include "diagnostics/exeinfo.h"
#include "textio/shortstring.h"

extern "C" {

// One stab entry as it lies in the ".stab" section (12 bytes, little-endian).
struct TSTAB {
  uint32_t n_strx;   // offset of the entry's NUL-terminated string in ".stabstr"
  uint8_t n_type;    // one of the N_ values below, or a type the lookup passes over
  uint8_t n_other;   // not used
  uint16_t n_desc;   // line entries: the source line
  uint32_t n_value;  // an address; N_SLINE: an offset from its function when function-relative
};
static_assert(sizeof(TSTAB) == 12, "a stab entry is 12 bytes");

const uint8_t N_FUN = 0x24;     // function: "name:type information"
const uint8_t N_SLINE = 0x44;   // line in the code
const uint8_t N_DSLINE = 0x46;  // line in data
const uint8_t N_BSLINE = 0x48;  // line in uninitialised data
const uint8_t N_SO = 0x64;      // source file, or the directory of the next one at its address
const uint8_t N_SOL = 0x84;     // included source file

const int32_t STABS_BLOCK = 40;  // entries per read of the scan

extern bool STABERR;                // a module's file lacks ".stab" or ".stabstr"; never cleared
extern uint32_t STABOFS;            // file position of ".stab"
extern uint32_t STABLEN;            // its length
extern uint32_t STABSTROFS;         // file position of ".stabstr"
extern uint32_t STABSTRLEN;         // its length
extern uint32_t STABCNT;            // whole entries in ".stab"
extern bool STABSFUNCTIONRELATIVE;  // N_SLINE values are offsets from their function
extern TSTAB STABS[STABS_BLOCK];    // the block buffer of the scan
// The chosen entries of the current lookup; a cleared entry (type 0, value 0) means none.
extern TSTAB FUNCSTAB, LINESTAB, FILESTAB, DIRSTAB;
extern int32_t DIRLENGTH;     // length of the directory part of the source name
extern SHORTSTRING FILENAME;  // file of the module that holds the looked-up address
extern SHORTSTRING DBGFN;     // the accepted separate debug file

void LINEINFO_INIT(void);   // installs STABBACKTRACESTR and STABBACKTRACENEXT as the hooks
void LINEINFO_FINAL(void);  // closes the program file if a lookup left it open

void STABBACKTRACESTR(void* address, SHORTSTRING* line);
// The line of the next caller that the code of STABBACKTRACESTR's last address was inlined
// into, innermost first; false when there is none left.
bool STABBACKTRACENEXT(SHORTSTRING* line);
// Gives true when the stabs of the address's module could be opened, whether or not
// anything was found; func and source are empty and line is 0 where nothing covers it.
bool GETLINEINFO(uint32_t address, SHORTSTRING* func, SHORTSTRING* source, int32_t* line);
// Gives true when E is open on a file with both stabs sections, the debug file if one is linked.
bool OPENSTABS(uint32_t address);
void CLOSESTABS(void);

}  // extern "C"
