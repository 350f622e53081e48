// The program's own executable file: the module and file of a code address, named sections
// through a table of format handlers (PE/COFF, ELF32), the GNU debug link with its CRC-32.
#pragma once

#include <stdint.h>

#include "diagnostics/binfile.h"
#include "platform/platform.h"
#include "textio/shortstring.h"

extern "C" {

const int32_t CRC_BUFFER_SIZE = 4096;
// The first bytes of a file, read once by the open: the DOS header, the PE headers and a
// section table of up to 16 headers where linkers put them (the size of a PE image's headers,
// 0x400); the ELF header and its first program headers.
const uint32_t EXE_HEAD_SIZE = 1024;
const uint32_t EXE_WINDOW_SIZE = 1280;  // 32 section headers

struct TEXEPROCS;

// Bytes of the file from start on, kept while it is open so that the searches of one open
// read a small section table or name table once.
struct TEXEWINDOW {
  uint64_t start;
  uint32_t count;  // bytes held; 0 when empty
  uint8_t bytes[EXE_WINDOW_SIZE];
};

struct TEXEFILE {
  FILEREC file;       // the untyped file
  int64_t file_size;  // size of the file in bytes
  bool is_open;
  int32_t section_count;       // number of section headers
  uint32_t section_table_pos;  // file position of the section table
  uint32_t string_table_pos;   // PE: the COFF string table; ELF: the section-name table's data
  // after opening: the image base; after the stabs are opened: load address minus image base
  uint32_t address_offset;
  bool function_relative;  // line entries hold offsets from their function
  uint32_t image_pos;      // position of the image within the file: 0
  // PE: the COFF symbol table (18-byte records) and the image base as linked; ELF: 0
  uint32_t symbol_table_pos;
  uint32_t symbol_count;
  uint32_t image_base;
  SHORTSTRING file_name;  // the name the file was opened under
  uint8_t crc_buffer[CRC_BUFFER_SIZE];
  int32_t crc_buffer_size;     // 4096
  int32_t crc_buffer_count;    // bytes delivered by the last read into crc_buffer
  const TEXEPROCS* procs;      // the format handler that accepted the file; null when none did
  uint32_t string_table_size;  // ELF: size of the section-name table; PE: 0, not read
  // Where the last seek or read left the file; a failed one leaves it unknown.
  uint64_t position;
  bool position_known;
  uint8_t head[EXE_HEAD_SIZE];  // the file's first bytes
  uint32_t head_count;          // how many of them the file holds
  TEXEWINDOW sections;          // of the section table
  TEXEWINDOW names;             // ELF: of the section-name table; PE: of the string table
};

// One executable format: an open handler that reads the headers, a find handler for sections.
struct TEXEPROCS {
  bool (*open)(TEXEFILE* e);
  bool (*find_section)(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length);
};
const int32_t EXEPROCS_COUNT = 2;
extern const TEXEPROCS EXEPROCS[EXEPROCS_COUNT];  // PE/COFF first, then ELF32

// The file that the line lookup reads, stabs or DWARF, from its open to its close.
extern TEXEFILE E;

extern MEMORY_BASIC_INFORMATION TMM;
extern char TST[261];
extern uint32_t CRC32TBL[256];

void GETMODULEBYADDR(void* address, void** base, SHORTSTRING* name);
bool OPENEXEFILE(TEXEFILE* e, const SHORTSTRING* name);
bool CLOSEEXEFILE(TEXEFILE* e);
bool FINDEXESECTION(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length);
bool READDEBUGLINK(TEXEFILE* e, SHORTSTRING* name);
bool CHECKDBGFILE(TEXEFILE* e, const SHORTSTRING* name, uint32_t crc);
bool OPENPECOFF(TEXEFILE* e);
bool FINDSECTIONCOFF(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length);
// Gives true with the address as linked of PE section number (counted from 1), false when the
// file has no such section.
bool SECTIONADDRESSCOFF(TEXEFILE* e, int32_t number, uint32_t* address);
bool OPENELF32(TEXEFILE* e);
bool FINDSECTIONELF32(TEXEFILE* e, const SHORTSTRING* name, uint32_t* position, uint32_t* length);
void MAKECRC32TBL(void);
uint32_t UPDATECRC32(uint32_t crc, const void* buffer, int32_t count);
// How UPDATECRC32 goes through whole steps; chosen at its first call from the processor.
enum : uint8_t { CRC32_UNKNOWN = 0, CRC32_SLICED = 1, CRC32_CLMUL = 2 };
extern uint8_t CRC32_METHOD;
// The program's own name as its command line gives it.
void PARAMSTR0(SHORTSTRING* name);

}  // extern "C"
