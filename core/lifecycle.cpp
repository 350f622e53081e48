// The life-cycle variables, the I/O check, the one entry for run-time errors and the exit
// sequence that every end of the program passes through.
#include "core/exceptions.h"
#include "core/system.h"
#include "platform/platform.h"

int32_t operatingsystem_result = 0;
uint16_t ERRORCODE = 0;
void* ERRORADDR = nullptr;
void* ERRORBASE = nullptr;
bool ERRORFAULT = false;
bool BACKTRACEEXACT = false;
PROCEDURE EXITPROC = nullptr;
PROCEDURE STATICDESTRUCTORS = nullptr;
ERRORPROCTYPE ERRORPROC = nullptr;
BACKTRACESTRFUNCTYPE BACKTRACESTRFUNC = SYSBACKTRACESTR;
BACKTRACENEXTFUNCTYPE BACKTRACENEXTFUNC = nullptr;
uint16_t MAX_FRAME_DUMP = 8;

// Its own frame names the caller: the error is reported at the check's return point in the
// body, with the body's frame. Inlined, it would have no frame of its own.
__attribute__((noinline)) void IOCHECK(void) {
  uint16_t number = INOUTRES;
  if (number == 0) return;
  // cleared first, so that the report that follows can be written
  INOUTRES = 0;
  HANDLEERRORFRAME(number, __builtin_frame_address(0));
}

uint16_t IORESULT(void) {
  uint16_t result = INOUTRES;
  INOUTRES = 0;
  return result;
}

__attribute__((noinline)) void HANDLEERROR(int32_t number) {
  HANDLEERRORFRAME(number, __builtin_frame_address(0));
}

void HANDLEERRORFRAME(int32_t number, void* frame) {
  // a return point; the resumption after a processor exception sets the flag itself
  ERRORFAULT = false;
  HANDLEERRORADDRFRAME(number, GET_CALLER_ADDR(frame), GET_CALLER_FRAME(frame));
}

void HANDLEERRORADDRFRAME(int32_t number, void* address, void* frame) {
  if (ERRORPROC != nullptr) ERRORPROC(number, address, frame);
  ERRORCODE = (uint16_t)number;
  ERRORADDR = address;
  ERRORBASE = frame;
  BACKTRACEEXACT = false;
  // inside the stack dump the failure only ends the walk, and control goes back there
  GUARD_HANDOFF();
  HALT(ERRORCODE);
}

void HALT(int32_t code) {
  operatingsystem_result = code;
  DO_EXIT();
}

void DO_EXIT(void) {
  INTERNALEXIT();
  SYSTEM_EXIT();
}

// Gives true when the last failed write found the reading end of its pipe closed: the reader
// went away on purpose, and the output it did not want is no failure of this program.
static bool reader_gone() {
  DWORD code = GetLastError();
  return code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE;
}

static void flush_stream(TEXTREC* t) {
  if (t->mode != MODE_OUTPUT) return;
  uint16_t pending = INOUTRES;
  FLUSH(t);
  // A dialogue whose output never arrived did not succeed: a run that would end with 0
  // ends with the number of a failed write instead. Only this flush's own failure counts,
  // so the flush was the last service called.
  if (t == &OUTPUT && pending == 0 && INOUTRES != 0 && operatingsystem_result == 0 &&
      !reader_gone())
    operatingsystem_result = 101;
}

// A run-time error raised in here enters the sequence again from the start: exit procedures
// already taken and modules already finalised are gone, so only the remaining steps repeat.
// Nothing here checks INOUTRES: a failed write leaves it pending and the writes after it
// do nothing, and the exit code stays as it was, unless the dialogue's own output was lost.
void INTERNALEXIT(void) {
  while (EXITPROC != nullptr) {
    INOUTRES = 0;
    PROCEDURE procedure = EXITPROC;
    EXITPROC = nullptr;
    procedure();
  }
  if (STATICDESTRUCTORS != nullptr) STATICDESTRUCTORS();
  FINALIZEMODULES();
  if (ERRORADDR != nullptr || ERRORFAULT) {
    // The text the body left in OUTPUT goes out before the report's first byte: STDOUT writes
    // its buffer out whenever it fills, so a long report would pass it. A flush that fails
    // here leaves the handle failing: the report is not written.
    uint16_t pending = INOUTRES;
    if (OUTPUT.handle == STDOUT.handle) flush_stream(&OUTPUT);
    if (pending != 0 || INOUTRES == 0) WRITE_ERROR_REPORT();
  }
  TEXTREC* const streams[] = {&OUTPUT, &ERROUTPUT, &STDOUT, &STDERR};
  for (TEXTREC* t : streams) flush_stream(t);
  // The command line and the memory manager hold nothing to release: nothing is allocated.
}

void SYSTEM_EXIT(void) {
  // A console program leaves the standard streams open; the process end releases the handles.
  REMOVE_EXCEPTION_HANDLERS();
  if (ENTRYINFO.final_exit != nullptr) ENTRYINFO.final_exit();
  ExitProcess((UINT)operatingsystem_result);
}
