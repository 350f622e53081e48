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
const int32_t MODE_APPEND = 0xD7B4;  // only while APPEND_TEXT opens; then MODE_OUTPUT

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
TEXTREC* GET_ERROUTPUT(void);
void FILEOPENFUNC(TEXTREC* t);
void FILECLOSEFUNC(TEXTREC* t);

// Text files on an assigned record. Each closes the record first when it is open, leaves 102
// for a record that was never assigned, and on failure the system's code (2 file not found,
// 3 path not found, 5 access denied, ...) with the record closed. An empty name is standard
// input (RESET_TEXT) or standard output (REWRITE_TEXT, APPEND_TEXT).
void RESET_TEXT(TEXTREC* t);    // an existing file, for reading
void REWRITE_TEXT(TEXTREC* t);  // for writing, created or emptied
void APPEND_TEXT(TEXTREC* t);   // for writing at its end, created when missing
// Writes the waiting bytes out and releases the handle; a failed write leaves 101, and the
// record is closed all the same. 103 when the record is not open.
void CLOSE_TEXT(TEXTREC* t);
// The open hook that the file routines put in place of FILEOPENFUNC: opens the record's name
// in the direction its mode says.
void TEXTFILEOPENFUNC(TEXTREC* t);

// Output
void WRITE_TEXT_STRING(int32_t width, TEXTREC* t, const SHORTSTRING* s);
void WRITE_TEXT_SINT(int32_t width, TEXTREC* t, int32_t value);
void WRITE_TEXT_UINT(int32_t width, TEXTREC* t, uint32_t value);
void WRITE_TEXT_CHAR(int32_t width, TEXTREC* t, char c);
// Upper-case hexadecimal digits, at least digits of them (leading zeros; at most 8), no prefix.
void WRITE_TEXT_HEX(int32_t width, TEXTREC* t, uint32_t value, int32_t digits);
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
// Gives the current byte and takes it; at end of input or at a Ctrl-Z gives 26 and takes
// nothing. Line ends are bytes like any other.
void READ_TEXT_CHAR(TEXTREC* t, char* c);
// The rest of the line up to its end (CR, LF, Ctrl-Z or end of input), which stays for
// READLN_END; at most 255 bytes: the bytes of a longer line after them stay for the next read.
void READ_TEXT_LINE(TEXTREC* t, SHORTSTRING* s);
// Gives true at end of input or a Ctrl-Z, and when the stream cannot be read (a pending
// result, or 104 or 103 left for its mode); refills an empty buffer, so on a console it waits.
bool EOF_TEXT(TEXTREC* t);
// Gives true where EOF_TEXT does, and before a CR or an LF.
bool EOLN_TEXT(TEXTREC* t);
// Reads blanks, sign and radix prefix; gives the 1-based position of the first digit.
int32_t INITVAL(const SHORTSTRING* s, bool* negative, int32_t* radix);
// Converts a token; error is 0 on success, else the 1-based position of the fault.
int32_t VAL_SINT(const SHORTSTRING* s, int32_t* error);

}  // extern "C"
