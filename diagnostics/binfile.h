// Untyped binary files with a record size of 1: positions and counts are bytes. Every
// operation does nothing while INOUTRES is pending and fails only by setting it.
#pragma once

#include <stdint.h>

#include "textio/shortstring.h"

extern "C" {

struct FILEREC {
  uint32_t handle;   // UNUSEDHANDLE when not open
  int32_t mode;      // MODE_CLOSED, MODE_INPUT, MODE_OUTPUT or MODE_INOUT
  int32_t rec_size;  // 1
  uint8_t user_data[32];
  char name[256];  // the assigned name and a NUL
};

// How RESET opens: always for reading; with FMSHAREDENYNONE (0x40) shared with every other
// opener, otherwise exclusively. 2 by default; the reader sets 0x40 just around its RESET.
extern uint8_t FILEMODE;
const uint8_t FMSHAREDENYNONE = 0x40;
const uint32_t FMSHAREDENYNONEFLAGS = 3;  // FILE_SHARE_READ | FILE_SHARE_WRITE

void FILE_ASSIGN(FILEREC* f, const SHORTSTRING* name);
// Opens an existing file for reading (MODE_INPUT), closing it first when it is open; every
// slash in the name is turned into a backslash. Only a record size of 1 is used.
void RESET(FILEREC* f, int32_t rec_size);
// Counting read: done is the number of bytes read; the end of the file is no error.
void BLOCKREAD(FILEREC* f, void* buffer, int32_t count, int32_t* done);
// Exact read: fewer bytes than count is failure 100.
void BLOCKREAD_EXACT(FILEREC* f, void* buffer, int32_t count);
void SEEK(FILEREC* f, int64_t position);
int64_t FILEPOS(FILEREC* f);
int64_t FILESIZE(FILEREC* f);
void CLOSE(FILEREC* f);

}  // extern "C"
