// Point-sample edges, linear taps and the values samplers return.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/program.h"

namespace sw {
namespace {

TEST(PointTexel, EdgesTakeTheNextTexelAndAddressingFoldsTheRest) {
  // Four texels: edges at u = 0, 0.25, 0.5, 0.75, 1.
  const struct {
    double u;
    int clamp, wrap;
    const char* why;
  } cases[] = {
      {0.0, 0, 0, "left edge of the texture"},
      {0.25, 1, 1, "exactly on an edge: the texel after it"},
      {0.25 - 0.2e-6, 1, 1, "u*n = 1 - 0.8e-6: within the tolerance, on the edge"},
      {0.25 - 0.3e-6, 0, 0, "u*n = 1 - 1.2e-6: just below the edge"},
      {0.25 + 0.3e-6, 1, 1, "just above the edge"},
      {0.6, 2, 2, "u*n = 2.4"},
      {0.999, 3, 3, "last texel"},
      {1.0, 3, 0, "right edge: clamps to the last, wraps to the first"},
      {-0.01, 0, 3, "u*n = -0.04: texel -1"},
      {1.3, 3, 1, "u*n = 5.2: texel 5"},
      {-1.3, 0, 2, "u*n = -5.2: texel -6, -6 mod 4 = 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pointTexel(c.u, 4, D3DTADDRESS_CLAMP), c.clamp) << c.why;
    EXPECT_EQ(pointTexel(c.u, 4, D3DTADDRESS_WRAP), c.wrap) << c.why;
  }
  EXPECT_EQ(pointTexel(1e30, 4, D3DTADDRESS_CLAMP), 3);
  const int far = pointTexel(-1e30, 4, D3DTADDRESS_WRAP);
  EXPECT_TRUE(far >= 0 && far < 4);
}

TEST(LinearTaps, BlendTheTwoTexelsAroundTheCentreOffset) {
  // t = 4u - 0.5 on four texels.
  const struct {
    double u;
    D3DTEXTUREADDRESS mode;
    int first, second;
    float weight;
    const char* why;
  } cases[] = {
      {0.5, D3DTADDRESS_CLAMP, 1, 2, 0.5f, "t = 1.5"},
      {0.125, D3DTADDRESS_CLAMP, 0, 1, 0.0f, "t = 0: texel centre"},
      {0.3125, D3DTADDRESS_CLAMP, 0, 1, 0.75f, "t = 0.75"},
      {0.625 - 0.2e-6, D3DTADDRESS_CLAMP, 2, 3, 0.0f, "t = 2 - 0.8e-6: on the centre"},
      {0.625 + 0.2e-6, D3DTADDRESS_CLAMP, 2, 3, 0.0f, "t = 2 + 0.8e-6: on the centre"},
      {0.0, D3DTADDRESS_CLAMP, 0, 0, 0.5f, "t = -0.5: both clamp to the first texel"},
      {0.0, D3DTADDRESS_WRAP, 3, 0, 0.5f, "t = -0.5: wraps to the last texel"},
      {1.0, D3DTADDRESS_CLAMP, 3, 3, 0.5f, "t = 3.5: both clamp to the last texel"},
      {1.0, D3DTADDRESS_WRAP, 3, 0, 0.5f, "t = 3.5: second wraps to the first"},
  };
  for (const auto& c : cases) {
    const LinearTaps taps = linearTaps(c.u, 4, c.mode);
    EXPECT_EQ(taps.first, c.first) << c.why;
    EXPECT_EQ(taps.second, c.second) << c.why;
    EXPECT_EQ(taps.weight, c.weight) << c.why;
  }
  // t = 1.2 - 0.5 in double, then rounded to float.
  EXPECT_EQ(linearTaps(0.3, 4, D3DTADDRESS_CLAMP).weight, static_cast<float>(0.3 * 4 - 0.5));
}

// A 2 x 2 half-float texture whose red channel holds 0, 0.25 (top row) and
// 0.5, 1 (bottom row), alpha 1; every value below is exact in binary.
class SamplerValues : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint16_t texels[2][2][4] = {{{0x0000, 0, 0, 0x3C00}, {0x3400, 0, 0, 0x3C00}},
                                           {{0x3800, 0, 0, 0x3C00}, {0x3C00, 0, 0, 0x3C00}}};
    std::memcpy(bits, texels[0], 16);
    std::memcpy(bits + 64, texels[1], 16);
    sampler.texture = {D3DFMT_A16B16G16R16F, 2, 2, 64, bits};
  }
  float red(double u, double v) const { return sampler.sample(u, v).x; }

  alignas(8) std::uint8_t bits[128] = {};
  Sampler sampler;
};

TEST_F(SamplerValues, LinearBlendsRowsFirst) {
  sampler.state = {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP};
  // Centre: wx = wy = 0.5; top 0.125, bottom 0.75, result 0.4375.
  EXPECT_EQ(red(0.5, 0.5), 0.4375f);
  // u = 0.375: wx = 0.25; v = 0.625: wy = 0.75. Top 0.0625, bottom 0.625,
  // result 0.0625 + 0.75 * 0.5625 = 0.484375.
  EXPECT_EQ(red(0.375, 0.625), 0.484375f);
  // Clamped border: u = 0 reads column 0 only; v = 0.5 blends 0 and 0.5.
  EXPECT_EQ(red(0.0, 0.5), 0.25f);
  EXPECT_EQ(red(0.0, 0.0), 0.0f);
  EXPECT_EQ(red(1.0, 1.0), 1.0f);
  EXPECT_EQ(sampler.sample(0.3, 0.7).w, 1.0f);
}

TEST_F(SamplerValues, WrapBlendsAcrossTheBorder) {
  sampler.state = {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP};
  // u = 0, v = 0.25: taps (1, 0) with weight 0.5 on row 0: 0.25 + 0.5 * (0 - 0.25).
  EXPECT_EQ(red(0.0, 0.25), 0.125f);
}

TEST_F(SamplerValues, PointReadsOneTexel) {
  sampler.state = {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP};
  EXPECT_EQ(red(0.5, 0.0), 0.25f); // on the edge between columns: column 1
  EXPECT_EQ(red(0.49, 0.5), 0.5f);
  EXPECT_EQ(red(2.0, 2.0), 1.0f);
}

TEST(Sampler, UnboundReadsOpaqueBlack) {
  const float4 c = Sampler{}.sample(0.5, 0.5);
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.y, 0.0f);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_EQ(c.w, 1.0f);
}

} // namespace
} // namespace sw
