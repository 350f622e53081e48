// What the format handlers, the debug link and the line lookup share: the reader's way of
// opening a file, and reads that never leave the file, whatever its headers claim.
#pragma once

#include <stdint.h>

#include "diagnostics/exeinfo.h"

// Opens the named file read-only, shared with every other opener; gives false, with no
// result left pending, when it cannot be opened.
bool open_shared(FILEREC* f, const SHORTSTRING* name);

// SEEK on the record's file, left out when the file is known to be at position already.
// As with SEEK, a failure is left in INOUTRES for the I/O check that follows.
void seek_to(TEXEFILE* e, uint64_t position);

// Counting read (BLOCKREAD) from where the file is; gives the count. As with BLOCKREAD, a
// failure is left in INOUTRES for the I/O check that follows.
int32_t read_next(TEXEFILE* e, void* buffer, int32_t count);

// Reads size bytes at position; gives false, reading nothing, when they do not lie wholly
// inside the file. Bytes inside the file's head come from the record. A seek or read that
// fails raises a run-time error.
bool read_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t size);

// Reads up to capacity bytes at position, never past the end of the file; gives the count.
// A seek or read that fails raises a run-time error.
uint32_t read_some_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t capacity);

// Gives the size bytes at position (at most EXE_WINDOW_SIZE) of the region of region_size
// bytes at region, through the window: when they are not all in it, it is filled again, from
// the region's start when the whole region fits, otherwise from position. Gives null when the
// file ends before them. A seek or read that fails raises a run-time error.
const uint8_t* window_at(TEXEFILE* e, TEXEWINDOW* window, uint64_t region, uint64_t region_size,
                         uint64_t position, uint32_t size);

// Fills the window with the bytes that end where the region of region_size bytes at region
// ends (at most EXE_WINDOW_SIZE, from the end of the file's head at the earliest), so that a
// table the file keeps just before the region comes with it in the same read. Does nothing to
// a region larger than the window or one the head holds. A read that fails raises a run-time
// error.
void fill_window_ending_with(TEXEFILE* e, TEXEWINDOW* window, uint64_t region,
                             uint64_t region_size);

// Fills window with the first bytes of the region (as many as it holds) when from holds them
// all, and gives true; otherwise changes nothing and gives false.
bool copy_window(TEXEWINDOW* window, const TEXEWINDOW* from, uint64_t region, uint64_t region_size);
