// The texel storage rules: bytes for A8R8G8B8, half floats for
// A16B16G16R16F, and the memory order of both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/program.h"

namespace sw {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Values outside 0..1, infinities included, go to the nearer end. NaN needs its own cases because
// it fails every ordered comparison, so the result of a plain clamp would hang on how its
// comparisons are written.
TEST(UnormToByte, ClampsAndMapsNaNToZero) {
  const struct {
    float value;
    int byte;
  } cases[] = {{-1.0f, 0}, {-0.0f, 0}, {0.0f, 0}, {1.0f, 255}, {1.5f, 255}, {kInfinity, 255},
               {-kInfinity, 0}, {kNaN, 0}, {-kNaN, 0}};
  for (const auto& c : cases) EXPECT_EQ(unormToByte(c.value), c.byte) << c.value;
}

TEST(UnormToByte, RoundsToTheNearestStepWithTiesUp) {
  // 0.5 * 255 = 127.5 is the one tie a float can hold: floor(128.0) = 128.
  EXPECT_EQ(unormToByte(0.5f), 128);
  EXPECT_EQ(unormToByte(std::nextafter(0.5f, 0.0f)), 127);
  // The 255 boundaries between neighbouring bytes are each tested from both sides; the top step,
  // 1.0 to 255, is in the test above.
  for (int k = 0; k < 255; ++k) {
    // The floats either side of the boundary (k + 0.5) / 255 between steps
    // k and k + 1, and the step k / 255 itself.
    const double boundary = (k + 0.5) / 255.0;
    // The cast rounds to the nearest float, which may land on or past the boundary; one step down
    // then makes this the largest float below it. The next float up is therefore at or above the
    // boundary. For k = 127 the boundary is exactly 0.5, so below is the float before 0.5 and
    // above is 0.5 itself, the tie that goes up to 128.
    float below = static_cast<float>(boundary);
    if (below >= boundary) below = std::nextafter(below, 0.0f);
    const float above = std::nextafter(below, 1.0f);
    ASSERT_EQ(unormToByte(below), k) << "below " << k << ".5";
    ASSERT_EQ(unormToByte(above), k + 1) << "above " << k << ".5";
    ASSERT_EQ(unormToByte(static_cast<float>(k / 255.0)), k);
  }
}

// A half has 10 fraction bits, so its step grows with the value: 2^-10 from 1 to 2, but 2 from
// 2048 to 4096. That makes 2051 a tie between 0x6801 (2050) and 0x6802 (2052), and the even code
// wins. Below 2^-14 the step stays at 2^-24. Overflow stops at 0x7BFF, or 0xFBFF when negative,
// and never reaches the infinity code 0x7C00.
TEST(FloatToHalf, RoundsToNearestEvenAndSaturates) {
  const struct {
    float value;
    std::uint16_t half;
    const char* why;
  } cases[] = {
      {0.0f, 0x0000, "zero"},
      {-0.0f, 0x8000, "negative zero"},
      {1.0f, 0x3C00, "one"},
      {-2.0f, 0xC000, "minus two"},
      {1.0f + 0x1p-11f, 0x3C00, "tie between 1 and 1 + 2^-10: even 1"},
      {1.0f + 3 * 0x1p-11f, 0x3C02, "tie between 1 + 2^-10 and 1 + 2^-9: even 0x3C02"},
      {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01, "just above the tie"},
      {2049.0f, 0x6800, "tie between 2048 and 2050: even 2048"},
      {2051.0f, 0x6802, "tie between 2050 and 2052: even 2052"},
      {-2051.0f, 0xE802, "negative ties alike"},
      {65504.0f, 0x7BFF, "largest finite half"},
      {65519.0f, 0x7BFF, "below the midpoint to 65536"},
      {65520.0f, 0x7BFF, "would round to infinity: saturates"},
      {1e9f, 0x7BFF, "far beyond: saturates"},
      {kInfinity, 0x7BFF, "infinity saturates"},
      {-65520.0f, 0xFBFF, "negative overflow saturates"},
      {-kInfinity, 0xFBFF, "negative infinity saturates"},
      {0x1p-14f, 0x0400, "smallest normal"},
      {0x1p-14f - 0x1p-25f, 0x0400, "1023.5 * 2^-24: tie, even 1024"},
      {0x1p-14f - 0x1p-23f, 0x03FE, "1022 * 2^-24: exact subnormal"},
      {0x1p-24f, 0x0001, "smallest subnormal"},
      {-0x1p-24f, 0x8001, "negative subnormal"},
      {3 * 0x1p-25f, 0x0002, "1.5 * 2^-24: tie, even 2"},
      {0x1p-25f, 0x0000, "0.5 * 2^-24: tie, even 0"},
      {0x1p-25f + 0x1p-35f, 0x0001, "just above half the smallest subnormal"},
      {1e-10f, 0x0000, "underflows to zero"},
      {-1e-10f, 0x8000, "underflows to negative zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.value), c.half) << c.why;
}

TEST(FloatToHalf, NaNStaysNaN) {
  for (float nan : {kNaN, -kNaN, std::numeric_limits<float>::signaling_NaN()}) {
    const std::uint16_t half = floatToHalf(nan);
    // All exponent bits set with a non-zero fraction is NaN; a zero fraction would be infinity.
    // Sign and payload are left open.
    EXPECT_EQ(half & 0x7C00, 0x7C00);
    EXPECT_NE(half & 0x03FF, 0);
  }
}

TEST(HalfToFloat, IsExactAndInvertedByFloatToHalf) {
  EXPECT_EQ(halfToFloat(0x0001), 0x1p-24f);
  EXPECT_EQ(halfToFloat(0x03FF), 1023 * 0x1p-24f);
  EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
  // Exponent field 13 and fraction 341 give (1024 + 341) * 2^(13 - 25) = 1365 * 2^-12.
  EXPECT_EQ(halfToFloat(0x3555), 1365 * 0x1p-12f); // 0.333251953125
  EXPECT_EQ(halfToFloat(0x7BFF), 65504.0f);
  EXPECT_EQ(halfToFloat(0xC000), -2.0f);
  EXPECT_EQ(halfToFloat(0x7C00), kInfinity);
  EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
  // -0.0f == 0.0f holds, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  // Every finite half survives the round trip; infinities saturate.
  for (unsigned h = 0; h <= 0xFFFF; ++h) {
    const auto half = static_cast<std::uint16_t>(h);
    // An exponent field of all ones marks infinities and NaNs, which do not come back as the same
    // bits.
    if ((half & 0x7C00) == 0x7C00) continue;
    ASSERT_EQ(floatToHalf(halfToFloat(half)), half) << std::hex << h;
  }
  EXPECT_EQ(floatToHalf(halfToFloat(0xFC00)), 0xFBFF);
}

TEST(TexelLayout, ChannelsInMemoryOrder) {
  EXPECT_EQ(bytesPerTexel(D3DFMT_A8R8G8B8), 4);
  EXPECT_EQ(bytesPerTexel(D3DFMT_A16B16G16R16F), 8);
  EXPECT_EQ(bytesPerTexel(D3DFMT_UNKNOWN), 0);

  // Two rows 64 bytes apart; the texel read is (1, 1).
  alignas(8) std::uint8_t bytes[128] = {};
  const std::uint8_t bgra[4] = {10, 20, 30, 40};
  // One row of 64 bytes plus one texel of 4. The rest of the buffer is zero, so a read from
  // another texel gives 0 where the checks want non-zero channels.
  std::memcpy(bytes + 64 + 4, bgra, 4);
  const TextureView bytesView{D3DFMT_A8R8G8B8, 2, 2, 64, bytes};
  const float4 c = bytesView.texel(1, 1);
  // Memory holds blue, green, red, alpha, while x is red: x comes from the third byte, 30, and z
  // from the first, 10.
  EXPECT_EQ(c.x, byteToUnorm(30));
  EXPECT_EQ(c.y, byteToUnorm(20));
  EXPECT_EQ(c.z, byteToUnorm(10));
  EXPECT_EQ(c.w, byteToUnorm(40));

  alignas(8) std::uint8_t halves[128] = {};
  // Half-float texels are stored red first, so here the channels keep their order from memory to
  // x, y, z, w.
  const std::uint16_t rgba[4] = {0x3C00, 0x3800, 0xC000, 0x0000}; // 1, 0.5, -2, 0
  std::memcpy(halves + 64 + 8, rgba, 8);
  const TextureView halfView{D3DFMT_A16B16G16R16F, 2, 2, 64, halves};
  const float4 h = halfView.texel(1, 1);
  EXPECT_EQ(h.x, 1.0f);
  EXPECT_EQ(h.y, 0.5f);
  EXPECT_EQ(h.z, -2.0f);
  EXPECT_EQ(h.w, 0.0f);
}

TEST(StoreSpan, WritesOnlyItsPixelsInTheTargetFormat) {
  const float4 colors[2] = {{1.0f, 0.5f, 0.0f, 0.25f}, {2.0f, -1.0f, kNaN, 1.0f}};

  std::uint8_t bytes[16];
  std::memset(bytes, 0xAA, sizeof bytes);
  // The range is half open: pixels 1 and 2 are written, from colors[0] and colors[1]. Pixels 0 and
  // 3 must keep the 0xAA filler, which reveals a write on either side.
  storeSpan({D3DFMT_A8R8G8B8, bytes}, 1, 3, colors);
  // B, G, R, A: 0 -> 0, 0.5 -> 128, 1 -> 255, 0.25 -> floor(63.75 + 0.5) = 64;
  // then NaN -> 0, -1 -> 0, 2 -> 255, 1 -> 255.
  const std::uint8_t expectedBytes[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0, 128, 255, 64, 0, 0, 255, 255,
                                          0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(bytes, expectedBytes, sizeof bytes), 0);

  std::uint16_t halves[8];
  std::memset(halves, 0xAA, sizeof halves);
  // Pixel 1 starts 8 bytes in, at halves[4]; the four halves before it must keep their filler.
  storePixel({D3DFMT_A16B16G16R16F, reinterpret_cast<std::uint8_t*>(halves)}, 1, colors[0]);
  const std::uint16_t expectedHalves[8] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0x3C00, 0x3800, 0x0000, 0x3400};
  EXPECT_EQ(std::memcmp(halves, expectedHalves, sizeof halves), 0);
}

} // namespace
} // namespace sw
