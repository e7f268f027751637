// The row kernels of every instruction-set level against the device's own
// rules, on the inputs where an imitation would slip: the rounding boundary
// of every byte step, every byte read, positions at and around the snapping
// tolerance of every texel edge, and values outside the range the vector
// forms work out themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/program.h"
#include "platform/texel_kernels.h"

namespace {

// The kernels of every level this machine runs, the reference forms first.
std::vector<const sw::TexelKernels*> everyLevel() {
  std::vector<const sw::TexelKernels*> levels;
  for (int level = 0; level < static_cast<int>(sw::InstructionSet::Count); ++level)
    if (const sw::TexelKernels* kernels = sw::texelKernelsAt(static_cast<sw::InstructionSet>(level)))
      levels.push_back(kernels);
  return levels;
}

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

// A white centre texel between black neighbours sharpens to 1 + 2k, so k
// picks the value a channel stores; a linear sample between a black and a
// white texel is its weight, which reaches the smallest values too.
TEST(FrameKernels, StoreEveryValueAsTheDeviceStoresIt) {
  std::vector<float> values;
  for (int step = 0; step <= 255; ++step) {
    addNeighbours(values, step / 255.0f, 8);          // what bytes read as
    addNeighbours(values, (step + 0.5f) / 255.0f, 8); // the rounding boundaries
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (const float special : {0.0f, -0.5f, 1.5f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(), 1e-30f, 0x1p-9f, 0x1p-10f})
    values.push_back(special);
  for (float tiny = 0x1p-8f; tiny > 0x1p-12f; tiny = std::nextafter(tiny, 0.0f))
    if (std::fmod(tiny * 0x1p40f, 977.0f) == 0.0f) values.push_back(tiny);
  const std::uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 0};
  const int zero[13] = {};
  std::uint8_t pixels[13 * 4];
  for (const sw::TexelKernels* kernels : everyLevel()) {
    for (const float value : values) {
      const float k = std::isfinite(value) ? (value - 1.0f) / 2.0f : value;
      const std::uint8_t expected = sw::unormToByte(1.0f + k * 2.0f);
      // 13 pixels: whole vector steps and a tail at every level.
      kernels->sharpenRow(white, black, black, zero, zero, zero, k, 13, pixels);
      for (int p = 0; p < 13; ++p) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pixels[4 * p + c], expected) << value;
        ASSERT_EQ(pixels[4 * p + 3], 255);
      }
    }
    const std::uint8_t ramp[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    const int first[13] = {}, second[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const float value : values) {
      if (!(value >= 0.0f && value <= 1.0f)) continue;
      float weight[13];
      std::fill(std::begin(weight), std::end(weight), value);
      const sw::BilinearSource source{{ramp, ramp, 0.0f, 2}, {first, second, weight}};
      kernels->bilinearRow(source, source, 0, 13, {pixels});
      for (int p = 0; p < 13; ++p)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pixels[4 * p + c], sw::unormToByte(value)) << value;
    }
  }
}

// The fast forms store blends of bytes without clamping them: every blend
// of two bytes' values, and every blend of two such blends, lies in 0 .. 1
// for weights in 0 .. 1, the extremes and the floats next to them included.
TEST(FrameKernels, BlendsOfBytesStayWithinZeroAndOne) {
  const float weights[] = {0.0f, 0x1p-24f, 0x1p-8f, 1.0f / 3.0f, 0.5f, 0.75f, 1.0f - 0x1p-24f, 1.0f};
  std::vector<float> blends;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (const float weight : weights) {
        const float value = sw::blend(sw::byteToUnorm(static_cast<std::uint8_t>(a)),
                                      sw::byteToUnorm(static_cast<std::uint8_t>(b)), weight);
        ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << a << " " << b << " " << weight;
        if (a % 51 == 0 || b % 51 == 0 || a + b == 255) blends.push_back(value);
      }
  // The extremes of the first blends, and a sample of the others.
  const auto [least, greatest] = std::minmax_element(blends.begin(), blends.end());
  std::vector<float> edges = {*least, *greatest};
  for (std::size_t i = 0; i < blends.size(); i += 97) edges.push_back(blends[i]);
  for (const float top : edges)
    for (const float bottom : edges)
      for (const float weight : weights) {
        const float value = sw::blend(top, bottom, weight);
        ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << top << " " << bottom << " " << weight;
      }
}

// At k = 0 a sharpened texel is its centre: each byte read and stored again.
TEST(FrameKernels, ReadEveryByteAsTheDeviceReadsIt) {
  std::vector<std::uint8_t> row(256 * 4), neighbours(256 * 4);
  std::vector<int> columns(256);
  std::mt19937 random(3);
  for (int byte = 0; byte < 256; ++byte) {
    const std::uint8_t texel[4] = {static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(255 - byte),
                                   static_cast<std::uint8_t>(byte ^ 0x5a), static_cast<std::uint8_t>(byte / 2)};
    std::memcpy(&row[4 * byte], texel, 4);
    for (int c = 0; c < 4; ++c) neighbours[4 * byte + c] = static_cast<std::uint8_t>(random());
    columns[byte] = byte;
  }
  std::vector<std::uint8_t> pixels(256 * 4);
  for (const sw::TexelKernels* kernels : everyLevel()) {
    kernels->sharpenRow(row.data(), neighbours.data(), neighbours.data(), columns.data(), columns.data(),
                        columns.data(), 0.0f, 256, pixels.data());
    for (int byte = 0; byte < 256; ++byte) {
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(pixels[4 * byte + c], sw::unormToByte(sw::byteToUnorm(row[4 * byte + c]))) << byte;
      ASSERT_EQ(pixels[4 * byte + 3], 255);
    }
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

// Texels whose channels differ from column to column, so that a wrong tap or
// weight shows in the stored bytes.
std::vector<std::uint8_t> rampRow(int n) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(n) * 4);
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<std::uint8_t>((x * (53 + 20 * c) + 17 * c) % 256);
  return row;
}

TEST(FrameKernels, SampleTapsFollowTheDeviceRules) {
  for (const int n : {1, 2, 5, 1920}) {
    const std::vector<double> all = positionsNear(n);
    const std::vector<std::uint8_t> top = rampRow(n);
    std::vector<std::uint8_t> bottom = top;
    std::reverse(bottom.begin(), bottom.end());
    const sw::RowTaps rows{top.data(), bottom.data(), 0.25f, n};
    for (const sw::TexelKernels* kernels : everyLevel()) {
      // Point taps: each position in every lane, and steps that run from
      // within the range the vector forms work out to beyond it.
      int columns[13];
      for (const double u : all) {
        kernels->pointColumns(u, 0.0, 0, 0.0, n, 13, columns);
        for (const int column : columns) ASSERT_EQ(column, sw::pointTexel(u, n, D3DTADDRESS_CLAMP)) << n << " " << u;
      }
      for (const double du : {1e8 / n, -2e8 / n, 0.37 / n}) {
        kernels->pointColumns(0.5 / n, du, -3, 1e-9, n, 13, columns);
        for (int i = 0; i < 13; ++i)
          ASSERT_EQ(columns[i], sw::pointTexel((0.5 / n + (i - 3) * du) + 1e-9, n, D3DTADDRESS_CLAMP)) << du;
      }
      // Linear taps: the positions as a row's columns, in runs of every
      // length up to 40, so the vector steps, the tails and a step with an
      // out-of-range position among in-range ones are all met.
      for (std::size_t start = 0; start < all.size(); start += 37) {
        const int count = static_cast<int>(std::min<std::size_t>(1 + start % 40, all.size() - start));
        std::vector<std::uint8_t> fast(count * 4), expected(count * 4);
        kernels->shiftedBilinearRow(rows, all.data() + start, 0.0, 1.0, n, 0, count, {fast.data()});
        for (int i = 0; i < count; ++i) {
          const sw::LinearTaps taps = sw::linearTaps(all[start + i], n, D3DTADDRESS_CLAMP);
          for (int c = 0; c < 3; ++c) {
            const auto at = [&](const std::vector<std::uint8_t>& row, int column) {
              return sw::byteToUnorm(row[4 * column + c]);
            };
            const float upper = sw::blend(at(top, taps.first), at(top, taps.second), taps.weight);
            const float lower = sw::blend(at(bottom, taps.first), at(bottom, taps.second), taps.weight);
            expected[4 * i + c] = sw::unormToByte(sw::blend(upper, lower, rows.weight));
          }
          expected[4 * i + 3] = 255;
        }
        ASSERT_EQ(fast, expected) << "n " << n << ", from position " << all[start];
      }
    }
  }
}

} // namespace

namespace {

// A run is claimed only where every column is the next one; at equal sizes,
// from any pixel, there is one.
TEST(FrameKernels, ColumnRunsAreClaimedOnlyWhereTheyHold) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const int n : {1, 2, 7, 1920, 3840}) {
    for (int trial = 0; trial < 2000; ++trial) {
      const int count = 1 + static_cast<int>(random() % n);
      const int from = static_cast<int>(random() % 3);
      double u0, du;
      switch (trial % 4) {
      case 0: // a target of the source's size
        u0 = (static_cast<int>(random() % n) + 0.5) / n;
        du = 1.0 / n;
        break;
      case 1: // nearly so, with the positions close to the texel edges
        u0 = (static_cast<int>(random() % n) + (unit(random) < 0.5 ? 1e-6 : 1.0 - 1e-6) * unit(random)) / n;
        du = (1.0 + (unit(random) - 0.5) * 1e-6) / n;
        break;
      case 2: // other sizes
        u0 = unit(random);
        du = (0.5 + unit(random)) / n;
        break;
      default: // anywhere, past the edges too
        u0 = unit(random) * 3.0 - 1.0;
        du = (unit(random) - 0.2) * 4.0 / n;
        break;
      }
      std::vector<int> columns(count);
      sw::referenceTexelKernels().pointColumns(u0, du, from, 0.0, n, count, columns.data());
      const int first = sw::pointColumnRun(u0, du, from, n, count);
      if (trial % 4 == 0 && from == 0 && columns.back() == columns.front() + count - 1) {
        EXPECT_GE(first, 0) << "n " << n << ", u0 " << u0;
      }
      if (first < 0) continue;
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(columns[i], first + i) << "n " << n << ", u0 " << u0 << ", du " << du << ", pixel " << i;
    }
  }
}

} // namespace
