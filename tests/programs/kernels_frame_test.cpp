// The span forms' helpers against the device's own rules, on the inputs
// where an imitation would slip: the rounding boundary of every byte step,
// positions at and around the snapping tolerance of every texel edge, and
// values outside the range the vector forms work out themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effect/kernels_frame.h"

namespace {

namespace kernels = fx::kernels;

// `count` floats on either side of `value`, `value` included.
void addNeighbours(std::vector<float>& values, float value, int count) {
  float below = value, above = value;
  values.push_back(value);
  for (int n = 0; n < count; ++n) {
    below = std::nextafter(below, -1.0f);
    above = std::nextafter(above, 2.0f);
    values.push_back(below);
    values.push_back(above);
  }
}

TEST(FrameKernels, StoreEveryValueAsTheDeviceStoresIt) {
  std::vector<float> values;
  for (int step = 0; step <= 255; ++step) {
    addNeighbours(values, step / 255.0f, 8);          // what bytes read as
    addNeighbours(values, (step + 0.5f) / 255.0f, 8); // the rounding boundaries
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (const float special : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1e-30f, -0.5f, 1.5f, inf, -inf,
                              std::numeric_limits<float>::quiet_NaN()})
    values.push_back(special);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> around(-0.25f, 1.25f);
  for (int n = 0; n < 20000; ++n) values.push_back(around(random));
  while (values.size() % 3 != 0) values.push_back(0.5f);

  // Three values per pixel (blue, green, red lanes); seven pixels a row, so
  // the batched store meets both its groups of four and its tail.
  std::vector<kernels::Lanes> colors;
  for (std::size_t n = 0; n < values.size(); n += 3)
    colors.push_back(kernels::Lanes{values[n], values[n + 1], values[n + 2], 0.25f});
  std::vector<std::uint8_t> single(colors.size() * 4), batched(colors.size() * 4);
  for (std::size_t p = 0; p < colors.size(); ++p) kernels::storeOpaque(single.data() + 4 * p, colors[p]);
  for (std::size_t p = 0; p < colors.size(); p += 7) {
    const int count = static_cast<int>(std::min<std::size_t>(7, colors.size() - p));
    kernels::storeOpaqueRow(batched.data() + 4 * p, colors.data() + p, count);
  }
  for (std::size_t p = 0; p < colors.size(); ++p) {
    for (int lane = 0; lane < 3; ++lane) {
      const std::uint8_t expected = sw::unormToByte(colors[p][lane]);
      ASSERT_EQ(single[4 * p + lane], expected) << colors[p][lane];
      ASSERT_EQ(batched[4 * p + lane], expected) << colors[p][lane];
    }
    ASSERT_EQ(single[4 * p + 3], 255);
    ASSERT_EQ(batched[4 * p + 3], 255);
  }
}

TEST(FrameKernels, ReadEveryByteAsTheDeviceReadsIt) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::uint8_t texel[4] = {static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(255 - byte),
                                   static_cast<std::uint8_t>(byte ^ 0x5a), static_cast<std::uint8_t>(byte / 2)};
    const kernels::Lanes lanes = kernels::readTexel(texel);
    for (int lane = 0; lane < 4; ++lane) ASSERT_EQ(lanes[lane], sw::byteToUnorm(texel[lane])) << byte;
  }
}

// Normalised positions around the texel edges (point samples) and centres
// (linear samples) of an n-texel axis, at the snapping tolerance and on
// either side of it, beyond both ends, and far outside any texture.
std::vector<double> positionsNear(int n) {
  std::vector<double> u;
  const double offsets[] = {0.0, 1e-7, -1e-7, 9.9e-7, -9.9e-7, 1e-6, -1e-6, 1.01e-6, -1.01e-6, 0.25, 0.5, -0.5, 0.75};
  for (int k = -3; k <= n + 3; ++k)
    for (const double offset : offsets)
      for (const double centre : {0.0, 0.5}) {
        const double texel = k + centre + offset;
        u.push_back(texel / n);
        u.push_back(std::nextafter(texel / n, 1e300));
        u.push_back(std::nextafter(texel / n, -1e300));
      }
  for (const double far : {1e8, -1e8, 3e9, -3e9, 1e300, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    u.push_back(far / n);
  return u;
}

TEST(FrameKernels, SampleTapsFollowTheDeviceRules) {
  for (const int n : {1, 2, 5, 1920}) {
    const std::vector<double> all = positionsNear(n);
    // Chunks of every length up to kChunk, so both the vector steps and the
    // leftover positions are met, and a chunk with an out-of-range
    // position among in-range ones.
    for (std::size_t start = 0; start < all.size(); start += 37) {
      const int count = static_cast<int>(std::min<std::size_t>(1 + start % kernels::kChunk, all.size() - start));
      const double* u = all.data() + start;
      int texels[kernels::kChunk];
      kernels::ChunkTaps taps;
      kernels::pointTexelsClamped(u, count, n, texels);
      kernels::linearTapsClamped(u, count, n, taps);
      for (int i = 0; i < count; ++i) {
        const sw::LinearTaps expected = sw::linearTaps(u[i], n, D3DTADDRESS_CLAMP);
        ASSERT_EQ(texels[i], sw::pointTexel(u[i], n, D3DTADDRESS_CLAMP)) << "n " << n << ", u " << u[i];
        ASSERT_EQ(taps.first[i], expected.first) << "n " << n << ", u " << u[i];
        ASSERT_EQ(taps.second[i], expected.second) << "n " << n << ", u " << u[i];
        ASSERT_EQ(std::memcmp(&taps.weight[i], &expected.weight, sizeof expected.weight), 0)
            << "n " << n << ", u " << u[i] << ": " << taps.weight[i] << " for " << expected.weight;
      }
    }
  }
}

} // namespace
