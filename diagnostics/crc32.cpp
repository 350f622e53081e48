// CRC-32 as zlib and PNG compute it: reflected, polynomial 0xEDB88320, one byte at a time
// through a table that is built on first use.
#include "diagnostics/exeinfo.h"

static const uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

uint32_t CRC32TBL[256];

void MAKECRC32TBL(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int32_t step = 0; step < 8; ++step)
      c = (c & 1) != 0 ? CRC32_POLYNOMIAL ^ (c >> 1) : c >> 1;
    CRC32TBL[n] = c;
  }
}

uint32_t UPDATECRC32(uint32_t crc, const void* buffer, int32_t count) {
  // entry 1 is never 0 once the table is built
  if (CRC32TBL[1] == 0) MAKECRC32TBL();
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // complemented on entry and on exit, so that chained calls give the CRC of the joined bytes
  crc = ~crc;
  for (int32_t i = 0; i < count; ++i) crc = CRC32TBL[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
