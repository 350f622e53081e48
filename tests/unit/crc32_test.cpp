// CRC-32 of zlib and PNG: the check value, chained calls, and the table built on first use.
#include <stdint.h>

#include <string>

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

}  // namespace
