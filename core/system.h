// The program's life cycle: the entry, the module table, the I/O check, the one entry for
// run-time errors, the exit sequence with its report and stack dump.
#pragma once

#include <stdint.h>

#include "textio/shortstring.h"
#include "textio/textrec.h"

extern "C" {

typedef void (*PROCEDURE)(void);
typedef void (*ERRORPROCTYPE)(int32_t number, void* address, void* frame);
// Turns one code address into one backtrace line.
typedef void (*BACKTRACESTRFUNCTYPE)(void* address, SHORTSTRING* line);
// Gives the next line of the address whose line BACKTRACESTRFUNC composed last (a caller that
// an inlined call was inlined into), or false when it has no more.
typedef bool (*BACKTRACENEXTFUNCTYPE)(SHORTSTRING* line);

struct INITFINALENTRY {
  PROCEDURE init;   // may be null
  PROCEDURE final;  // may be null
};

const int32_t MODULE_COUNT = 4;
struct INITFINALTABLE {
  int32_t count;                         // number of modules: 4
  int32_t initialized;                   // modules initialised so far
  INITFINALENTRY modules[MODULE_COUNT];  // system, object support, line information, resources
};

// What the process entry hands to EXE_ENTRY.
struct ENTRYINFORMATION {
  INITFINALTABLE* initfinal_table;
  void* threadvar_tables;  // no per-thread variable tables: one thread
  PROCEDURE final_exit;    // does nothing
  PROCEDURE pmain;         // the program body
  bool plain_moves;        // false
};

extern INITFINALTABLE INITFINAL;
extern ENTRYINFORMATION ENTRYINFO;

extern int32_t operatingsystem_result;  // the exit code; written only by HALT
extern uint16_t ERRORCODE;
extern void* ERRORADDR;  // not null, or a fault (ERRORFAULT): the exit sequence writes a report
extern void* ERRORBASE;  // the frame at which the report's stack dump begins
// ERRORADDR is a faulting instruction's own address (a processor exception), not the return
// point of a check or of HANDLEERROR; a fault is reported even at address 0.
extern bool ERRORFAULT;
// True only while the report composes the line of ERRORADDR for a fault: the lookups then
// take the address as it is, where a return address belongs to the line before it.
extern bool BACKTRACEEXACT;
extern PROCEDURE EXITPROC;
extern ERRORPROCTYPE ERRORPROC;
extern BACKTRACESTRFUNCTYPE BACKTRACESTRFUNC;
extern BACKTRACENEXTFUNCTYPE BACKTRACENEXTFUNC;  // null: one line per address
extern uint16_t MAX_FRAME_DUMP;
extern bool ISCONSOLE;

// Entry and modules
int main();  // the program body; C linkage, so that every compiler names it main
void mainCRTStartup(void);
void SETUPENTRYINFORMATION(void);
__attribute__((noreturn)) void EXE_ENTRY(const ENTRYINFORMATION* info);
void INITIALIZEMODULES(void);
void FINALIZEMODULES(void);
void SYSTEM_INIT(void);  // the system module's initialisation

// Arguments and environment
// Gives the number of arguments after the program's name.
int32_t PARAMCOUNT(void);
// Argument index (0: the program's name) cut at 255 bytes; empty beyond the last one.
void PARAMSTR(int32_t index, SHORTSTRING* s);
// Gives true when the variable is set, its value (cut at 255 bytes) in value.
bool GET_ENVIRONMENT_VARIABLE(const SHORTSTRING* name, SHORTSTRING* value);

// Static objects
// Runs the constructors of the program's static objects, in the order of each compiler's
// list; INITIALIZEMODULES calls it last, so that a run-time error inside one is reported.
void RUNCONSTRUCTORS(void);
// Set once a static object's destructor is registered: runs the destructors, the last
// registered first; the exit sequence calls it after the exit procedures.
extern PROCEDURE STATICDESTRUCTORS;

// Errors
void IOCHECK(void);
uint16_t IORESULT(void);
__attribute__((noreturn)) void HANDLEERROR(int32_t number);
__attribute__((noreturn)) void HANDLEERRORFRAME(int32_t number, void* frame);
__attribute__((noreturn)) void HANDLEERRORADDRFRAME(int32_t number, void* address, void* frame);

// Exit
__attribute__((noreturn)) void HALT(int32_t code);
__attribute__((noreturn)) void DO_EXIT(void);
void INTERNALEXIT(void);
__attribute__((noreturn)) void SYSTEM_EXIT(void);

// Report
// Writes the report of the pending run-time error (ERRORCODE, ERRORADDR, ERRORBASE) to STDOUT.
void WRITE_ERROR_REPORT(void);
void DUMP_STACK(TEXTREC* t, void* frame);
// Hands a run-time error to the stack dump's guarded walk when it runs (and does not return
// then); returns at once otherwise.
void GUARD_HANDOFF(void);
void SYSBACKTRACESTR(void* address, SHORTSTRING* line);
void HEXSTR(uint32_t value, int32_t digits, SHORTSTRING* s);
void* GET_CALLER_ADDR(void* frame);
void* GET_CALLER_FRAME(void* frame);

}  // extern "C"
