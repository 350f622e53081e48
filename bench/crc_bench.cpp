// CRC-32 of the run-time (UPDATECRC32, compiled as the program compiles it) against zlib's
// crc32 on the same 1 MiB buffer, i386, in turns: each round times one pass of each, and the
// medians are compared. The run-time's way is the one it chooses on this processor (the
// carry-less multiply where there is one); the tables are timed as well.
//   crc_bench [ROUNDS]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "core/exceptions.h"
#include "diagnostics/exeinfo.h"

bool HAS_SSE_SUPPORT = true;  // what SYSINITCPU finds on a processor with SSE

namespace {

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const int32_t size = 1 << 20;
  std::vector<uint8_t> buffer(size);
  uint32_t seed = 1;
  for (uint8_t& b : buffer) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);

  CRC32_METHOD = CRC32_UNKNOWN;
  uint32_t chosen = UPDATECRC32(0, buffer.data(), size);
  uint8_t method = CRC32_METHOD;
  if (chosen != crc32(0, buffer.data(), size)) {
    fprintf(stderr, "crc_bench: the CRCs differ\n");
    return 1;
  }
  std::vector<double> ours, tables, zlib;
  uint32_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now_us();
    CRC32_METHOD = method;
    sink ^= UPDATECRC32(0, buffer.data(), size);
    double t1 = now_us();
    CRC32_METHOD = CRC32_SLICED;
    sink ^= UPDATECRC32(0, buffer.data(), size);
    double t2 = now_us();
    sink ^= static_cast<uint32_t>(crc32(0, buffer.data(), size));
    double t3 = now_us();
    ours.push_back(t1 - t0);
    tables.push_back(t2 - t1);
    zlib.push_back(t3 - t2);
  }
  double m_ours = median(ours), m_tables = median(tables), m_zlib = median(zlib);
  printf("| CRC-32 of 1 MiB, median of %d rounds | µs | MB/s |\n|---|---:|---:|\n", rounds);
  printf("| UPDATECRC32, %s | %.1f | %.0f |\n",
         method == CRC32_CLMUL ? "carry-less multiply (chosen here)" : "tables (chosen here)",
         m_ours, size / m_ours);
  printf("| UPDATECRC32, slicing by 16 | %.1f | %.0f |\n", m_tables, size / m_tables);
  printf("| zlib crc32 (%s) | %.1f | %.0f |\n", zlibVersion(), m_zlib, size / m_zlib);
  printf("\nratio zlib / UPDATECRC32: %.2f (goal: at least 1.0, %s); zlib / slicing by 16: %.2f\n",
         m_zlib / m_ours, m_zlib / m_ours >= 1.0 ? "met" : "MISSED", m_zlib / m_tables);
  return sink == 0x12345678u ? 2 : 0;  // keeps the results alive
}
