// Source-line backtraces: the stabs scan that finds function, line and file of a code address
// in the program's own file, and STABBACKTRACESTR, which composes the backtrace line from them.
#include "diagnostics/lineinfo.h"

#include "core/system.h"
#include "diagnostics/dwarf/dwarf.h"
#include "diagnostics/exeformat.h"
#include "diagnostics/names/demangle.h"
#include "textio/textrec.h"

TEXEFILE E;
bool STABERR = false;
uint32_t STABOFS, STABLEN;
uint32_t STABSTROFS, STABSTRLEN;
uint32_t STABCNT;
bool STABSFUNCTIONRELATIVE;
FAULT_PATH_DATA TSTAB STABS[STABS_BLOCK];
TSTAB FUNCSTAB, LINESTAB, FILESTAB, DIRSTAB;
int32_t DIRLENGTH;
FAULT_PATH_DATA SHORTSTRING FILENAME;
FAULT_PATH_DATA SHORTSTRING DBGFN;

static const SHORTSTRING STAB_SECTION = {5, ".stab"};
static const SHORTSTRING STABSTR_SECTION = {8, ".stabstr"};

// The most a string read from ".stabstr" may fill of a 255-character string.
static const int32_t STRING_ROOM = 254;

static const TSTAB NO_STAB = {0, 0, 0, 0, 0};

bool OPENSTABS(uint32_t address) {
  if (STABERR) return false;
  void* base = nullptr;
  GETMODULEBYADDR(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &base, &FILENAME);
  if (!OPENEXEFILE(&E, &FILENAME)) return false;
  if (READDEBUGLINK(&E, &DBGFN)) {
    CLOSEEXEFILE(&E);
    if (!OPENEXEFILE(&E, &DBGFN)) return false;
  }
  // The entries hold addresses as linked; the module may be loaded elsewhere.
  E.address_offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) - E.address_offset;
  STABSFUNCTIONRELATIVE = E.function_relative;
  if (FINDEXESECTION(&E, &STAB_SECTION, &STABOFS, &STABLEN) &&
      FINDEXESECTION(&E, &STABSTR_SECTION, &STABSTROFS, &STABSTRLEN)) {
    STABCNT = STABLEN / sizeof(TSTAB);
    USEDWARF = false;
    return true;
  }
  // the compilers of today write DWARF instead
  USEDWARF = OPENDWARF();
  if (USEDWARF) return true;
  STABERR = true;
  return false;
}

void CLOSESTABS(void) { CLOSEEXEFILE(&E); }

// The bytes of ".stabstr" that the last string read of this lookup (or the scan's last block)
// brought, where they still lie: a function's name usually follows the file's name within
// them. Cleared for every lookup.
struct stabstr_bytes {
  const char* bytes;
  uint32_t strx;
  int32_t count;
};
static stabstr_bytes last_read;

// Gives the length of the text at strx when the last read holds it with its NUL, or all of
// room, and copies it to buffer; -1 when a read must bring it.
static int32_t from_last_read(uint32_t strx, char* buffer, int32_t room) {
  if (last_read.bytes == nullptr || strx < last_read.strx ||
      strx - last_read.strx > static_cast<uint32_t>(last_read.count))
    return -1;
  const char* text = last_read.bytes + (strx - last_read.strx);
  int32_t held = last_read.count - static_cast<int32_t>(strx - last_read.strx);
  int32_t length = 0;
  while (length < held && length < room && text[length] != 0) ++length;
  if (length == held && held < room) return -1;
  // all that is held and fits moves along, so that it serves the next name as well
  int32_t kept = held < room ? held : room;
  __builtin_memmove(buffer, text, static_cast<uint32_t>(kept));
  last_read = {buffer, strx, kept};
  return length;
}

// Reads the NUL-terminated text at offset strx of ".stabstr" into buffer, at most room bytes
// and never past the section's end; gives its length. An offset outside the section gives "".
static int32_t read_stabstr(uint32_t strx, char* buffer, int32_t room) {
  if (room <= 0 || strx >= STABSTRLEN) return 0;
  if (STABSTRLEN - strx < static_cast<uint32_t>(room))
    room = static_cast<int32_t>(STABSTRLEN - strx);
  int32_t held = from_last_read(strx, buffer, room);
  if (held >= 0) return held;
  seek_to(&E, static_cast<uint64_t>(STABSTROFS) + strx);
  IOCHECK();
  int32_t done = read_next(&E, buffer, room);
  IOCHECK();
  last_read = {buffer, strx, done};
  int32_t length = 0;
  while (length < done && buffer[length] != 0) ++length;
  return length;
}

// Whether the scan takes the address as it is (a faulting instruction's own, or the byte
// before a return address), and whether a run of entries closes at it (an N_SO entry without
// a name) or opens there.
FAULT_PATH_DATA static bool exact_scan, closes_at, opens_at;
// Where a line that begins ends the scan with its block: the entries after it lie beyond.
FAULT_PATH_DATA static uint32_t scan_stop;

// Applies one entry to the chosen entries; p is the last function entry seen. Sets found when
// a line starts exactly at scan_stop. A return address where a line starts belongs to the
// line before, a faulting instruction's own address (exact_scan) to that line.
static void examine(const TSTAB* x, uint32_t a, TSTAB* p, bool* found) {
  switch (x->n_type) {
    case N_SLINE:
    case N_DSLINE:
    case N_BSLINE: {
      uint32_t value = x->n_value;
      if (x->n_type == N_SLINE && STABSFUNCTIONRELATIVE) value += p->n_value;
      // Below the chosen function: a line of code that lies lower and was scanned later.
      if (value < FUNCSTAB.n_value) break;
      if (value == scan_stop) *found = true;
      if (value <= a && value > LINESTAB.n_value) {
        if (value != a || exact_scan) {
          LINESTAB = *x;
          LINESTAB.n_value = value;
        }
      }
      break;
    }
    case N_FUN:
      *p = *x;
      if (x->n_value <= a && x->n_value > FUNCSTAB.n_value) {
        FUNCSTAB = *x;
        LINESTAB = NO_STAB;
      }
      break;
    case N_SO:
    case N_SOL:
      // Where another file's code begins inside a function, a return address belongs to the
      // line before, and so to the file before.
      if (x->n_type == N_SOL && x->n_value == a && !exact_scan && FUNCSTAB.n_value != a) break;
      if (x->n_type == N_SO && x->n_value == a) (x->n_strx == 0 ? closes_at : opens_at) = true;
      if (x->n_value <= a && x->n_value >= FILESTAB.n_value) {
        // A directory entry is followed by its file's entry of the same type and address.
        bool same = x->n_value == FILESTAB.n_value && x->n_type == FILESTAB.n_type;
        DIRSTAB = same ? FILESTAB : NO_STAB;
        FILESTAB = *x;
        LINESTAB = NO_STAB;
        // A source file ends the scope of every function before it.
        if (x->n_type == N_SO) {
          FUNCSTAB = NO_STAB;
          *p = NO_STAB;
        }
      }
      break;
    default:
      break;
  }
}

// How many bytes of ".stabstr" the read of the last block of count entries also takes: where
// the linker put ".stabstr" right behind ".stab", its first bytes (a small program's every
// name) fill the rest of the block buffer, and the names come without reads of their own.
static int32_t stabstr_behind(int32_t count) {
  uint64_t entries_end = static_cast<uint64_t>(STABOFS) + STABCNT * sizeof(TSTAB);
  if (STABSTROFS != entries_end) return 0;
  uint32_t room = sizeof STABS - static_cast<uint32_t>(count) * sizeof(TSTAB);
  return static_cast<int32_t>(STABSTRLEN < room ? STABSTRLEN : room);
}

// Scans ".stab" from its start for the entries that cover a, to the block where a line
// begins at stop.
static void scan_stabs(uint32_t a, bool exact, uint32_t stop) {
  exact_scan = exact;
  scan_stop = stop;
  closes_at = opens_at = false;
  FUNCSTAB = LINESTAB = FILESTAB = DIRSTAB = NO_STAB;
  TSTAB p = NO_STAB;
  bool found = false;
  seek_to(&E, STABOFS);
  IOCHECK();
  uint32_t left = STABCNT;
  while (left > 0 && !found) {
    int32_t wanted =
        left < static_cast<uint32_t>(STABS_BLOCK) ? static_cast<int32_t>(left) : STABS_BLOCK;
    int32_t entry_bytes = wanted * static_cast<int32_t>(sizeof(TSTAB));
    int32_t behind = left == static_cast<uint32_t>(wanted) ? stabstr_behind(wanted) : 0;
    int32_t done = read_next(&E, STABS, entry_bytes + behind);
    IOCHECK();
    if (done > entry_bytes) {
      last_read = {reinterpret_cast<const char*>(STABS) + entry_bytes, 0, done - entry_bytes};
      done = entry_bytes;
    }
    int32_t n = done / static_cast<int32_t>(sizeof(TSTAB));
    for (int32_t i = 0; i < n; ++i) examine(&STABS[i], a, &p, &found);
    left -= static_cast<uint32_t>(n);
    // A short block means the file ends before the section says it does.
    if (n < wanted) break;
  }
}

// The address of the last line composed, how many callers of it the DWARF lookup named (the
// stabs have none), and how many of them have been served.
FAULT_PATH_DATA static void* last_address;
FAULT_PATH_DATA static int32_t callers_count;
FAULT_PATH_DATA static int32_t callers_served;

// GETLINEINFO, or with after_call set, the lookup of a return address at the byte before it,
// inside its call, taken as it is: the call may end its function or an inlined call, and the
// address then begins the next one or lies past them.
static bool line_info(uint32_t address, bool after_call, SHORTSTRING* func, SHORTSTRING* source,
                      int32_t* line) {
  __builtin_memset(func, 0, sizeof *func);
  __builtin_memset(source, 0, sizeof *source);
  *line = 0;
  if (STABERR) return false;
  if (!E.is_open && !OPENSTABS(address)) return false;
  uint32_t a = address - E.address_offset;
  if (USEDWARF) {
    if (after_call)
      DWARFLINEINFO(a - 1, true, func, source, line);
    else
      DWARFLINEINFO(a, BACKTRACEEXACT, func, source, line);
    callers_count = DWARFCALLERCOUNT;
    CLOSESTABS();
    return true;
  }
  last_read = {nullptr, 0, 0};
  if (after_call) {
    // a line that begins at the return address ends the scan as it did where the line
    // before was the rule
    scan_stabs(a - 1, true, a);
  } else {
    scan_stabs(a, BACKTRACEEXACT, a);
    // A return address where a run of entries closes, and no other opens, follows a call
    // that does not return, the last code of its function: it is that call's, the byte
    // before it. The second scan reads into the block that may hold the first one's names.
    if (closes_at && !opens_at && !BACKTRACEEXACT) {
      last_read = {nullptr, 0, 0};
      scan_stabs(a - 1, true, a - 1);
    }
  }
  *line = LINESTAB.n_desc;
  DIRLENGTH = 0;
  if (DIRSTAB.n_type != 0) DIRLENGTH = read_stabstr(DIRSTAB.n_strx, source->text, STRING_ROOM);
  int32_t length = DIRLENGTH;
  // The file's name follows the directory's directly: the directory ends in its separator.
  if (FILESTAB.n_type != 0)
    length += read_stabstr(FILESTAB.n_strx, source->text + DIRLENGTH, STRING_ROOM - DIRLENGTH);
  source->len = static_cast<uint8_t>(length);
  if (FUNCSTAB.n_type != 0) {
    length = read_stabstr(FUNCSTAB.n_strx, func->text, STRING_ROOM);
    // "main:F2": the name ends at the first colon; the type information follows it.
    int32_t colon = 0;
    while (colon < length && func->text[colon] != ':') ++colon;
    func->len = static_cast<uint8_t>(colon);
  }
  if (E.is_open) CLOSESTABS();
  return true;
}

bool GETLINEINFO(uint32_t address, SHORTSTRING* func, SHORTSTRING* source, int32_t* line) {
  return line_info(address, false, func, source, line);
}

// Names come from the program's file, which may be damaged: a control byte among them (a line
// end, an escape) would break the report's lines or reach a terminal, and becomes a '?'.
static void append_name(SHORTSTRING* line, const SHORTSTRING* name) {
  for (int32_t i = 0; i < name->len; ++i) {
    char c = static_cast<uint8_t>(name->text[i]) < ' ' ? '?' : name->text[i];
    ss_append(line, &c, 1);
  }
}

// The function's name as C++ programmers read it, in the room the line has left, its control
// bytes made '?' as in every name. A name cut when it was read (254 bytes) is longer than that
// room, and so ends in the cut mark too.
static void append_function(SHORTSTRING* line, const SHORTSTRING* func) {
  int32_t start = line->len;
  DEMANGLE_APPEND(line, func->text, func->len);
  for (int32_t i = start; i < line->len; ++i)
    if (static_cast<uint8_t>(line->text[i]) < ' ') line->text[i] = '?';
}

// Composes every backtrace line: "  $XXXXXXXX", then "  func" where a function is known,
// then ",  line N of file" where a file is (the line left out when it is 0).
static void compose_line(void* address, const SHORTSTRING* func, const SHORTSTRING* source,
                         int32_t number, SHORTSTRING* line) {
  SYSBACKTRACESTR(address, line);
  if (func->len > 0) {
    ss_append_cstr(line, "  ");
    append_function(line, func);
  }
  if (source->len > 0) {
    if (func->len > 0) ss_append_cstr(line, ", ");
    if (number != 0) {
      SHORTSTRING digits;
      INT_STR(number, &digits, SHORTSTRING_MAX);
      ss_append_cstr(line, " line ");
      ss_append_ss(line, &digits);
    }
    ss_append_cstr(line, " of ");
    append_name(line, source);
  }
}

void STABBACKTRACESTR(void* address, SHORTSTRING* line) {
  // A line wanted while the lookup runs (a run-time error raised inside it) is a plain one.
  BACKTRACESTRFUNCTYPE saved = BACKTRACESTRFUNC;
  BACKTRACESTRFUNC = SYSBACKTRACESTR;
  last_address = address;
  callers_count = callers_served = 0;
  // every line but a fault's own is of a return address
  uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
  SHORTSTRING func, source;
  int32_t number = 0;
  bool opened = line_info(a, !BACKTRACEEXACT && a != 0, &func, &source, &number);
  compose_line(address, &func, &source, number, line);
  // After a failed open the rest of the run gets plain lines, and no file is opened for them.
  if (opened) BACKTRACESTRFUNC = saved;
}

bool STABBACKTRACENEXT(SHORTSTRING* line) {
  // the callers belong to the address that the hook composed last: a plain line has none
  if (BACKTRACESTRFUNC != STABBACKTRACESTR || callers_served >= callers_count) return false;
  const TDWARFCALLER* caller = &DWARFCALLERS[callers_served++];
  compose_line(last_address, &caller->func, &caller->source, caller->line, line);
  return true;
}

void LINEINFO_INIT(void) {
  BACKTRACESTRFUNC = STABBACKTRACESTR;
  BACKTRACENEXTFUNC = STABBACKTRACENEXT;
}

void LINEINFO_FINAL(void) {
  if (E.is_open) CLOSESTABS();
}
