// CRC-32 as zlib and PNG compute it: reflected, polynomial 0xEDB88320. Where the processor
// has the carry-less multiply, 64 bytes a step are folded with it; elsewhere 16 bytes a step go
// through 16 tables built at compile time (slicing by 16). Bytes outside whole steps go one
// at a time through CRC32TBL.
#include "core/exceptions.h"
#include "diagnostics/exeinfo.h"

static const uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
static const int32_t SLICES = 16;

static constexpr uint32_t byte_step(uint32_t c) {
  for (int32_t step = 0; step < 8; ++step) c = (c & 1) != 0 ? CRC32_POLYNOMIAL ^ (c >> 1) : c >> 1;
  return c;
}

// Entry n of slice k is the CRC of byte n followed by k zero bytes: slice 0 is CRC32TBL.
struct crc_slices {
  uint32_t t[SLICES][256];
};

static constexpr crc_slices make_slices() {
  crc_slices s{};
  for (uint32_t n = 0; n < 256; ++n) s.t[0][n] = byte_step(n);
  for (int32_t k = 1; k < SLICES; ++k)
    for (uint32_t n = 0; n < 256; ++n)
      s.t[k][n] = s.t[0][s.t[k - 1][n] & 0xFF] ^ (s.t[k - 1][n] >> 8);
  return s;
}

static constexpr crc_slices CRC32_SLICES = make_slices();

// The design's byte-at-a-time table, built on first use (the bytes outside whole steps).
FAULT_PATH_BUFFER uint32_t CRC32TBL[256];

void MAKECRC32TBL(void) {
  for (uint32_t n = 0; n < 256; ++n) CRC32TBL[n] = byte_step(n);
}

uint8_t CRC32_METHOD = CRC32_UNKNOWN;

// x^e modulo the polynomial, in the usual bit order (bit d holds x^d).
static constexpr uint32_t x_power_mod(uint32_t e) {
  uint64_t v = 1;
  for (uint32_t i = 0; i < e; ++i) {
    v <<= 1;
    if ((v & 0x100000000ull) != 0) v ^= 0x104C11DB7ull;
  }
  return static_cast<uint32_t>(v);
}

static constexpr uint32_t reverse32(uint32_t v) {
  uint32_t r = 0;
  for (int32_t i = 0; i < 32; ++i) r |= ((v >> i) & 1) << (31 - i);
  return r;
}

// The multiplier that moves a 64-bit half forward by distance bits, where half_degree is the
// degree of its first bit within the 128 bits (127 for the first half, 63 for the second):
// x^(distance + half_degree - 63) reduced, times x, in the reflected order of the multiply.
static constexpr uint64_t fold_constant(uint32_t distance, uint32_t half_degree) {
  return static_cast<uint64_t>(reverse32(x_power_mod(distance + half_degree - 64))) << 32;
}

typedef long long v2di __attribute__((vector_size(16)));

struct fold_pair {
  v2di k;  // first half's multiplier, second half's
};
static const fold_pair FOLD_64 = {{static_cast<long long>(fold_constant(512, 127)),
                                   static_cast<long long>(fold_constant(512, 63))}};
static const fold_pair FOLD_16 = {{static_cast<long long>(fold_constant(128, 127)),
                                   static_cast<long long>(fold_constant(128, 63))}};

__attribute__((target("sse2,pclmul"))) static inline v2di fold(v2di x, v2di k) {
  return __builtin_ia32_pclmulqdq128(x, k, 0x00) ^ __builtin_ia32_pclmulqdq128(x, k, 0x11);
}

__attribute__((target("sse2,pclmul"))) static inline v2di load16(const uint8_t* p) {
  v2di v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Folds count bytes (a multiple of 16, at least 64) to the 16 bytes that leave the same
// remainder, and gives the CRC state after them. The state enters in the first four bytes.
// The stack may be aligned to 4 bytes only (Windows): the vectors need 16.
__attribute__((target("sse2,pclmul"), force_align_arg_pointer)) static uint32_t fold_blocks(
    uint32_t crc, const uint8_t* bytes, int32_t count) {
  v2di a0 = load16(bytes), a1 = load16(bytes + 16), a2 = load16(bytes + 32),
       a3 = load16(bytes + 48);
  a0 ^= v2di{static_cast<long long>(crc), 0};
  int32_t i = 64;
  for (; count - i >= 64; i += 64) {
    a0 = fold(a0, FOLD_64.k) ^ load16(bytes + i);
    a1 = fold(a1, FOLD_64.k) ^ load16(bytes + i + 16);
    a2 = fold(a2, FOLD_64.k) ^ load16(bytes + i + 32);
    a3 = fold(a3, FOLD_64.k) ^ load16(bytes + i + 48);
  }
  v2di r = fold(fold(fold(a0, FOLD_16.k) ^ a1, FOLD_16.k) ^ a2, FOLD_16.k) ^ a3;
  for (; i < count; i += 16) r = fold(r, FOLD_16.k) ^ load16(bytes + i);
  uint8_t rest[16];
  __builtin_memcpy(rest, &r, sizeof rest);
  uint32_t state = 0;
  for (uint8_t b : rest) state = CRC32TBL[(state ^ b) & 0xFF] ^ (state >> 8);
  return state;
}

static bool has_clmul() {
  if (!HAS_SSE_SUPPORT) return false;
  uint32_t eax = 1, ebx, ecx = 0, edx;
  __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
  return (ecx & 0x2) != 0;  // leaf 1, ECX bit 1: PCLMULQDQ
}

static uint32_t le32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, sizeof v);  // i386 and x86 are little-endian
  return v;
}

uint32_t UPDATECRC32(uint32_t crc, const void* buffer, int32_t count) {
  // entry 1 is never 0 once the table is built
  if (CRC32TBL[1] == 0) MAKECRC32TBL();
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  const uint32_t(*t)[256] = CRC32_SLICES.t;
  // complemented on entry and on exit, so that chained calls give the CRC of the joined bytes
  crc = ~crc;
  if (CRC32_METHOD == CRC32_UNKNOWN) CRC32_METHOD = has_clmul() ? CRC32_CLMUL : CRC32_SLICED;
  int32_t i = 0;
  if (CRC32_METHOD == CRC32_CLMUL && count >= 64) {
    i = count & ~15;
    crc = fold_blocks(crc, bytes, i);
  }
  for (; i < count && (reinterpret_cast<uintptr_t>(bytes + i) & 3) != 0; ++i)
    crc = CRC32TBL[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  for (; count - i >= SLICES; i += SLICES) {
    uint32_t w0 = le32(bytes + i) ^ crc, w1 = le32(bytes + i + 4), w2 = le32(bytes + i + 8),
             w3 = le32(bytes + i + 12);
    // four chains of exclusive ors rather than one: the steps of one word do not wait for
    // another's
    uint32_t c0 =
        t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24];
    uint32_t c1 =
        t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24];
    uint32_t c2 =
        t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24];
    uint32_t c3 =
        t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    crc = (c0 ^ c1) ^ (c2 ^ c3);
  }
  for (; i < count; ++i) crc = CRC32TBL[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
