// The text stream record, the five standard streams, the pending I/O result, and every
// routine that writes text to a stream or reads integers and lines from one.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "textio/shortstring.h"

extern "C" {

struct TEXTREC;
typedef void (*TEXTFUNC)(TEXTREC* t);  // a hook; it reports failure only through INOUTRES

const int32_t MODE_CLOSED = 0xD7B0;  // assigned but not open
const int32_t MODE_INPUT = 0xD7B1;   // open for reading
const int32_t MODE_OUTPUT = 0xD7B2;  // open for writing
const int32_t MODE_INOUT = 0xD7B3;   // never the mode of a text stream
const int32_t MODE_APPEND = 0xD7B4;  // no stream of this system is ever in it

const int32_t TEXTRECBUFSIZE = 256;
const uint32_t UNUSEDHANDLE = 0xFFFFFFFFu;
const int32_t DEFAULTTEXTLINEBREAKSTYLE = 1;  // 0 LF, 1 CR LF, 2 CR
const bool CTRLZMARKSEOF = true;              // a byte 26 is end of input, never consumed
const uint8_t CTRLZ = 26;

struct TEXTREC {
  uint32_t handle;        // operating-system handle; UNUSEDHANDLE when there is none
  int32_t mode;           // one of the MODE_ values; anything else counts as not open
  int32_t buf_size;       // capacity of the buffer in use: 256
  int32_t buf_pos;        // output: bytes waiting; input: index of the next byte to hand out
  int32_t buf_end;        // input: number of valid bytes; 0 on output streams
  uint8_t* buf_ptr;       // the buffer in use; always this record's own buffer
  TEXTFUNC open_func;     // never called in this system
  TEXTFUNC inout_func;    // output: writes the waiting bytes out; input: refills the buffer
  TEXTFUNC flush_func;    // after every line end; set only on output to a character device
  TEXTFUNC close_func;    // never called in this system
  uint8_t user_data[32];  // room for a hook's own state; untouched by this system's hooks
  char name[256];         // the assigned name and a NUL; empty for the standard streams
  uint8_t line_end[4];    // a length byte and up to 3 characters: CR LF
  uint8_t buffer[TEXTRECBUFSIZE];  // the record's own buffer
};

// The pending I/O result: 0, or the number of the first failure since the last check.
extern uint16_t INOUTRES;
// The error code of the last failed operating-system call, until ERRNO2INOUTRES takes it.
extern int32_t ERRNO;

extern uint32_t STDINPUTHANDLE;
extern uint32_t STDOUTPUTHANDLE;
extern uint32_t STDERRORHANDLE;

// The five standard streams; OUTPUT and STDOUT are two records on one handle, as are
// ERROUTPUT and STDERR.
extern TEXTREC INPUT;
extern TEXTREC OUTPUT;
extern TEXTREC ERROUTPUT;
extern TEXTREC STDOUT;
extern TEXTREC STDERR;

// Streams and their set-up
void SYSINITSTDIO(void);
void OPENSTDIO(TEXTREC* t, int32_t mode, uint32_t handle);
void ASSIGN(TEXTREC* t, const SHORTSTRING* name);
TEXTREC* GET_INPUT(void);
TEXTREC* GET_OUTPUT(void);
void FILEOPENFUNC(TEXTREC* t);
void FILECLOSEFUNC(TEXTREC* t);

// Output
void WRITE_TEXT_STRING(int32_t width, TEXTREC* t, const SHORTSTRING* s);
void WRITE_TEXT_SINT(int32_t width, TEXTREC* t, int32_t value);
void WRITE_TEXT_UINT(int32_t width, TEXTREC* t, uint32_t value);
void WRITE_LINE_END(TEXTREC* t);
void FLUSH(TEXTREC* t);
void WRITE_BUFFER(TEXTREC* t, const void* bytes, int32_t count);
void WRITE_BLANKS(TEXTREC* t, int32_t count);
void FILEWRITEFUNC(TEXTREC* t);
// Decimal form of a value; capacity cuts the result (callers pass 255 or 32).
void INT_STR(int32_t value, SHORTSTRING* s, int32_t capacity);
void UINT_STR(uint32_t value, SHORTSTRING* s, int32_t capacity);

// Operating-system primitives
// Gives the number of bytes written; a failure also sets INOUTRES through ERRNO2INOUTRES.
int32_t DO_WRITE(uint32_t handle, const void* bytes, int32_t count);
// Gives the number of bytes read, 0 at end of input and on failure.
int32_t DO_READ(uint32_t handle, void* buffer, int32_t count);
// Gives true when the handle is a character device.
bool DO_ISDEVICE(uint32_t handle);
void DO_CLOSE(uint32_t handle);
void ERRNO2INOUTRES(void);

// Input
void READ_TEXT_SINT(TEXTREC* t, int32_t* value);
void READLN_END(TEXTREC* t);
void FILEREADFUNC(TEXTREC* t);
// Gives true when the stream may be read now; refills an empty buffer first.
bool CHECKREAD(TEXTREC* t);
// Gives false when the buffer is empty or the current byte is Ctrl-Z; otherwise hands the
// current byte into token (while it has room) and advances, refilling an emptied buffer.
bool NEXTCHAR(TEXTREC* t, SHORTSTRING* token, int32_t capacity);
// Skips white space across lines; gives false when it met end of input or Ctrl-Z first.
bool IGNORESPACES(TEXTREC* t);
void READNUMERIC(TEXTREC* t, SHORTSTRING* token, int32_t capacity);
// Reads blanks, sign and radix prefix; gives the 1-based position of the first digit.
int32_t INITVAL(const SHORTSTRING* s, bool* negative, int32_t* radix);
// Converts a token; error is 0 on success, else the 1-based position of the fault.
int32_t VAL_SINT(const SHORTSTRING* s, int32_t* error);

}  // extern "C"
