// The half-float conversions the motion programs' span forms use must be the
// device's own, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "effect/kernels_motion.h"

namespace {

TEST(MotionKernels, DecodingMatchesTheDeviceOnEveryHalf) {
  std::vector<std::uint16_t> halves(65536);
  for (std::uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<std::uint16_t>(h);
  std::vector<float> values(65536);
  fx::motion::decodeHalves(halves.data(), values.data(), halves.size());
  for (std::uint32_t h = 0; h < 65536; ++h)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(values[h]), std::bit_cast<std::uint32_t>(sw::halfToFloat(halves[h])))
        << std::hex << h;
}

// Rounding to a half looks at the low 13 to 24 bits of a float. Every
// combination of the upper 20 bits (sign, exponent, top of the mantissa) is
// tried with low 12 bits that sit on, just off and between the rounding
// boundaries, plus random ones.
TEST(MotionKernels, EncodingMatchesTheDeviceAcrossRoundingBoundaries) {
  std::mt19937 random(11);
  const std::uint32_t lows[] = {0x000, 0x001, 0x7FF, 0x800, 0x801, 0xFFE, 0xFFF};
  long mismatches = 0;
  std::uint32_t first = 0;
  std::vector<float> values;
  std::vector<std::uint16_t> halves;
  for (std::uint32_t high = 0; high < (1u << 20); high += 4096) {
    values.clear();
    for (std::uint32_t h = high; h < high + 4096; ++h) {
      for (std::uint32_t low : lows) values.push_back(std::bit_cast<float>(h << 12 | low));
      values.push_back(std::bit_cast<float>(h << 12 | static_cast<std::uint32_t>(random() & 0xFFF)));
    }
    halves.resize(values.size());
    fx::motion::encodeHalves(values.data(), halves.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      if (halves[i] != sw::floatToHalf(values[i]) && mismatches++ == 0) first = std::bit_cast<std::uint32_t>(values[i]);
  }
  EXPECT_EQ(mismatches, 0) << "first at float bits " << std::hex << first;
}

} // namespace
