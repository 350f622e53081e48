// What the format handlers and the debug link share: the reader's way of opening a file,
// and reads that never leave the file, whatever its headers claim.
#pragma once

#include <stdint.h>

#include "diagnostics/exeinfo.h"

// Opens the named file read-only, shared with every other opener; gives false, with no
// result left pending, when it cannot be opened.
bool open_shared(FILEREC* f, const SHORTSTRING* name);

// Reads size bytes at position; gives false, reading nothing, when they do not lie wholly
// inside the file. A seek or read that fails raises a run-time error.
bool read_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t size);

// Reads up to capacity bytes at position, never past the end of the file; gives the count.
// A seek or read that fails raises a run-time error.
uint32_t read_some_at(TEXEFILE* e, uint64_t position, void* buffer, uint32_t capacity);
