// The fast row maps against the plain ones on random rows of every width
// from 0 to 70, with guard bytes after each row that neither may touch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/row_conversion.h"

namespace {

// Feeds the same random row to a plain and a fast conversion and compares the whole buffers, guard
// bytes included. That only proves the two agree, so a second test pins the plain forms to literal
// bytes. Width 0 must leave a buffer of nothing but guards.
constexpr int kGuardBytes = 32;
constexpr std::uint8_t kGuard = 0xA5;

std::vector<std::uint8_t> randomBytes(std::size_t count, std::mt19937& random) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(RowConversion, FastFormsGiveTheBytesOfThePlainOnesAndStayInTheRow) {
  // The fixed seed repeats the same rows in every run, so a failing width can be reproduced.
  std::mt19937 random(7);
  for (int width = 0; width <= 70; ++width) {
    SCOPED_TRACE(width);
    const std::vector<std::uint8_t> bgr = randomBytes(3 * width, random);
    // Both outputs start as identical copies, so any difference comes from the conversions.
    std::vector<std::uint8_t> expected(4 * width + kGuardBytes, kGuard), actual = expected;
    expandRowReference(bgr.data(), expected.data(), width);
    expandRow(bgr.data(), actual.data(), width);
    EXPECT_EQ(actual, expected);

    // The fourth byte of each pixel is random too, and packing has to drop it.
    const std::vector<std::uint8_t> bgra = randomBytes(4 * width, random);
    std::vector<std::uint8_t> packedExpected(3 * width + kGuardBytes, kGuard), packed = packedExpected;
    packRowReference(bgra.data(), packedExpected.data(), width);
    packRow(bgra.data(), packed.data(), width);
    EXPECT_EQ(packed, packedExpected);
  }
}

TEST(RowConversion, PlainFormsFollowTheByteRule) {
  const std::uint8_t bgr[] = {1, 2, 3, 4, 5, 6};
  std::uint8_t bgra[8] = {};
  expandRowReference(bgr, bgra, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(bgra, bgra + 8), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  std::uint8_t back[6] = {};
  // Packing undoes the expansion, because the added 255 is discarded again.
  packRowReference(bgra, back, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 6), std::vector<std::uint8_t>(bgr, bgr + 6));
}

} // namespace
