// CRC-32 of zlib and PNG: the check value, chained calls, the table built on first use, and
// both ways through whole steps against zlib's crc32 over every length up to a block and more.
#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/exeinfo.h"

namespace {

uint32_t crc_of(const std::string& bytes, uint32_t start = 0) {
  return UPDATECRC32(start, bytes.data(), static_cast<int32_t>(bytes.size()));
}

TEST(Crc32, GivesTheStandardCheckValues) {
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc_of(""), 0u);
  EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
  EXPECT_EQ(crc_of(std::string(32, '\0')), 0x190A55ADu);
}

TEST(Crc32, ChainedCallsGiveTheCrcOfTheJoinedBytes) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  ASSERT_EQ(crc_of(text), 0x414FA339u);
  for (size_t split = 0; split <= text.size(); ++split)
    EXPECT_EQ(crc_of(text.substr(split), crc_of(text.substr(0, split))), 0x414FA339u)
        << "split at " << split;
}

TEST(Crc32, BuildsItsTableWhenEntryOneIsStillZero) {
  for (uint32_t& entry : CRC32TBL) entry = 0;
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(CRC32TBL[0], 0u);
  EXPECT_EQ(CRC32TBL[1], 0x77073096u);
  EXPECT_EQ(CRC32TBL[128], 0xEDB88320u);
  EXPECT_EQ(CRC32TBL[255], 0x2D02EF8Du);
}

// The ways this processor has: the tables always, the carry-less multiply where it is there.
std::vector<uint8_t> methods() {
  std::vector<uint8_t> m = {CRC32_SLICED};
  if (__builtin_cpu_supports("pclmul")) m.push_back(CRC32_CLMUL);
  return m;
}

TEST(Crc32, AgreesWithZlibOverEveryLengthToPastABlockAndUnalignedStarts) {
  std::vector<uint8_t> bytes(4097 + 16);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  for (uint8_t method : methods()) {
    CRC32_METHOD = method;
    for (size_t start : {0, 1, 2, 3, 5, 15})
      for (size_t length = 0; length <= 4097; ++length) {
        const uint8_t* p = bytes.data() + start;
        uLong expected = crc32(0, p, static_cast<uInt>(length));
        ASSERT_EQ(UPDATECRC32(0, p, static_cast<int32_t>(length)), expected)
            << "method " << int(method) << ", start " << start << ", length " << length;
        // chained from a running value, as the blocks of a file are
        ASSERT_EQ(UPDATECRC32(0x12345678u, p, static_cast<int32_t>(length)),
                  crc32(0x12345678u, p, static_cast<uInt>(length)))
            << "method " << int(method) << ", start " << start << ", length " << length;
      }
  }
  CRC32_METHOD = CRC32_UNKNOWN;
}

TEST(Crc32, ChoosesItsWayAtTheFirstCall) {
  CRC32_METHOD = CRC32_UNKNOWN;
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_NE(CRC32_METHOD, CRC32_UNKNOWN);
  CRC32_METHOD = CRC32_UNKNOWN;
}

}  // namespace
