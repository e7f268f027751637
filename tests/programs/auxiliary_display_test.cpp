// The test and display techniques: Y'CbCr to RGB, the plain display copy and
// the bilinear copy of tex0.
#include <gtest/gtest.h>

#include "tests/programs/auxiliary_pass.h"

namespace {

using auxiliary::byteImage;
using auxiliary::PassRunner;
using auxiliary::rgba;
using Bytes = auxiliary::Rgba;

// Y in red, Cb in green, Cr in blue. With y = Y - 16, b = Cb - 128 and
// r = Cr - 128 (all in 1/255):
//   black (16, 128, 128): y = b = r = 0 -> 0 in every channel.
//   white (235, 128, 128): 1.164 * 219 = 254.916 -> 255 in every channel.
//   red (81, 90, 240): y 65, b -38, r 112:
//     R = 75.66 + 1.596 * 112 = 254.412 -> 254
//     G = 75.66 + 0.391 * 38 - 0.813 * 112 = -0.538 -> 0
//     B = 75.66 - 2.018 * 38 = -1.024 -> 0
//   blue (41, 240, 110): y 25, b 112, r -18:
//     R = 29.1 - 1.596 * 18 = 0.372 -> 0
//     G = 29.1 - 0.391 * 112 + 0.813 * 18 = -0.058 -> 0
//     B = 29.1 + 2.018 * 112 = 255.116 -> 255
// The plain vertex stage hands pixel i the coordinate i / 4, the left edge of
// texel i, so a source of the target's size maps texel to pixel.
TEST(DirectTest, ConvertsLimitedRangeYCbCrAndTheTargetClamps) {
  PassRunner runner;
  auto source = runner.upload(byteImage(4, 1, {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {41, 240, 110}}, 0));
  auto target = runner.target(4, 1);
  runner.bind(fx::sampler::RGBSampler, source.get());
  runner.draw("direct_test/P0", {target.get()}, "plain");

  const test::TexelImage result = runner.read(target.get());
  EXPECT_EQ(rgba(result, 0, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(rgba(result, 1, 0), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(rgba(result, 2, 0), (Bytes{254, 0, 0, 255}));
  EXPECT_EQ(rgba(result, 3, 0), (Bytes{0, 0, 255, 255}));
}

// The program itself does not clamp: a float target keeps values outside 0..1.
//   (255, 128, 255): y 239, b 0, r 127:
//     R = (278.196 + 202.692) / 255 = 1.885835
//     G = (278.196 - 0.813 * 127) / 255 = 0.686059
//     B = 278.196 / 255 = 1.090965
//   (0, 128, 128): y -16 -> 1.164 * -16 / 255 = -0.073035 in every channel.
TEST(DirectTest, LeavesOutOfRangeValuesToTheTarget) {
  PassRunner runner;
  auto source = runner.upload(byteImage(2, 1, {{255, 128, 255}, {0, 128, 128}}));
  auto target = runner.target(2, 1, D3DFMT_A16B16G16R16F);
  runner.bind(fx::sampler::RGBSampler, source.get());
  runner.draw("direct_test/P0", {target.get()}, "plain");

  const test::TexelImage result = runner.read(target.get());
  const sw::float4 bright = result.floatTexel(0, 0);
  const sw::float4 dark = result.floatTexel(1, 0);
  constexpr float halfPrecision = 2e-3f;
  EXPECT_NEAR(bright.x, 1.885835f, halfPrecision);
  EXPECT_NEAR(bright.y, 0.686059f, halfPrecision);
  EXPECT_NEAR(bright.z, 1.090965f, halfPrecision);
  EXPECT_EQ(bright.w, 1.0f);
  for (float channel : {dark.x, dark.y, dark.z}) EXPECT_NEAR(channel, -0.073035f, 2e-4f);
}

// 2 x 2 texels shown on 4 x 4 pixels: the plain coordinate (i / 4, j / 4)
// reads texel (floor(i / 2), floor(j / 2)); the source's alpha is replaced.
TEST(DirectOutput, CopiesTheDisplayTextureWithOpaqueAlpha) {
  PassRunner runner;
  auto source = runner.upload(byteImage(2, 2, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}}, 7));
  auto target = runner.target(4, 4);
  runner.bind(fx::sampler::RGBSampler, source.get());
  runner.draw("direct_output/P0", {target.get()}, "plain");

  const test::TexelImage result = runner.read(target.get());
  const Bytes texels[2][2] = {{{10, 20, 30, 255}, {40, 50, 60, 255}}, {{70, 80, 90, 255}, {100, 110, 120, 255}}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rgba(result, x, y), texels[y / 2][x / 2]) << x << ", " << y;
}

TEST(OriginalView, CopiesASourceOfTheTargetsSizeExactly) {
  PassRunner runner;
  test::TexelImage image(5, 3, D3DFMT_A8R8G8B8);
  image.fillRandom(11);
  auto source = runner.upload(image);
  auto target = runner.target(5, 3);
  runner.setTexdim(5, 3);
  runner.bind(fx::sampler::texImg0, source.get());
  runner.draw("stereo_generate_originalview/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      test::Bgra expected = image.byteTexel(x, y);
      expected[3] = 255;
      EXPECT_EQ(result.byteTexel(x, y), expected) << x << ", " << y;
    }
}

// Two texels (0 and 200) widened to four pixels with `texdim` of the target:
// pixel i reads at (i + 0.5) / 4, i.e. source position i / 2 - 0.25 from the
// first centre: clamped 0, 0.25 * 200 = 50, 0.75 * 200 = 150, clamped 200.
// A point sample would give 0, 0, 200, 200.
TEST(OriginalView, BlendsBilinearly) {
  PassRunner runner;
  auto source = runner.upload(byteImage(2, 1, {{0, 0, 0}, {200, 200, 200}}));
  auto target = runner.target(4, 1);
  runner.setTexdim(4, 1);
  runner.bind(fx::sampler::texImg0, source.get());
  runner.draw("stereo_generate_originalview/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  const int expected[4] = {0, 50, 150, 200};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rgba(result, x, 0), (Bytes{expected[x], expected[x], expected[x], 255})) << x;
}

} // namespace
