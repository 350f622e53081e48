// The five standard streams, the pending I/O result and the three standard handles, and
// the routines that reset a record and open it on a handle that is already open.
#include "textio/textrec.h"

uint16_t INOUTRES;
int32_t ERRNO;

uint32_t STDINPUTHANDLE;
uint32_t STDOUTPUTHANDLE;
uint32_t STDERRORHANDLE;

TEXTREC INPUT;
TEXTREC OUTPUT;
TEXTREC ERROUTPUT;
TEXTREC STDOUT;
TEXTREC STDERR;

// The line end of each line-break style: a length byte, then the characters.
static const uint8_t LINE_ENDS[3][4] = {
    {1, '\n', 0, 0},     // 0: LF
    {2, '\r', '\n', 0},  // 1: CR LF
    {1, '\r', 0, 0},     // 2: CR
};

void ASSIGN(TEXTREC* t, const SHORTSTRING* name) {
  __builtin_memset(t, 0, sizeof *t);
  t->handle = UNUSEDHANDLE;
  t->mode = MODE_CLOSED;
  t->buf_size = TEXTRECBUFSIZE;
  t->buf_ptr = t->buffer;
  t->open_func = FILEOPENFUNC;
  __builtin_memcpy(t->line_end, LINE_ENDS[DEFAULTTEXTLINEBREAKSTYLE], sizeof t->line_end);
  // at most 255 characters, so a zeroed byte behind them always ends the name
  __builtin_memcpy(t->name, name->text, name->len);
}

void OPENSTDIO(TEXTREC* t, int32_t mode, uint32_t handle) {
  SHORTSTRING no_name;
  ss_clear(&no_name);
  ASSIGN(t, &no_name);
  t->handle = handle;
  t->mode = mode;
  t->close_func = FILECLOSEFUNC;
  if (mode == MODE_INPUT) {
    t->inout_func = FILEREADFUNC;
  } else if (mode == MODE_OUTPUT) {
    t->inout_func = FILEWRITEFUNC;
    // a console shows each line at its end; a pipe or file waits for a full buffer
    if (DO_ISDEVICE(handle)) t->flush_func = FILEWRITEFUNC;
  }
}

void SYSINITSTDIO(void) {
  // stored as returned: a missing handle surfaces later as a failed read or write
  STDINPUTHANDLE = GetStdHandle(STD_INPUT_HANDLE);
  STDOUTPUTHANDLE = GetStdHandle(STD_OUTPUT_HANDLE);
  STDERRORHANDLE = GetStdHandle(STD_ERROR_HANDLE);
  OPENSTDIO(&INPUT, MODE_INPUT, STDINPUTHANDLE);
  OPENSTDIO(&OUTPUT, MODE_OUTPUT, STDOUTPUTHANDLE);
  OPENSTDIO(&ERROUTPUT, MODE_OUTPUT, STDERRORHANDLE);
  OPENSTDIO(&STDOUT, MODE_OUTPUT, STDOUTPUTHANDLE);
  OPENSTDIO(&STDERR, MODE_OUTPUT, STDERRORHANDLE);
}

// One thread: its streams are the only ones.
TEXTREC* GET_INPUT(void) { return &INPUT; }
TEXTREC* GET_OUTPUT(void) { return &OUTPUT; }

// The standard streams are opened on handles they are given; the file routines put the
// opener of names (TEXTFILEOPENFUNC) in this hook's place.
void FILEOPENFUNC(TEXTREC*) {}

void FILECLOSEFUNC(TEXTREC* t) { DO_CLOSE(t->handle); }
