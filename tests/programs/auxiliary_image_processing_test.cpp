// The image-processing techniques: luma, gradient levels, readback packing,
// field extraction and interlacing.
#include <functional>

#include <gtest/gtest.h>

#include "tests/programs/auxiliary_pass.h"

namespace {

using auxiliary::byteImage;
using auxiliary::PassRunner;
using auxiliary::rgba;
using Bytes = auxiliary::Rgba;

// 0.299 R + 0.587 G + 0.114 B in every channel:
//   red 255 -> 76.245 -> 76; green 255 -> 149.685 -> 150; blue 255 -> 29.07 -> 29;
//   white -> 255; (100, 50, 200) -> 29.9 + 29.35 + 22.8 = 82.05 -> 82.
TEST(DownSampleTech, WritesLuma) {
  PassRunner runner;
  auto source =
      runner.upload(byteImage(5, 1, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {100, 50, 200}}));
  auto target = runner.target(5, 1);
  runner.setTexdim(5, 1);
  runner.bind(fx::sampler::texPoint0, source.get());
  runner.draw("down_sample_tech/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  const int luma[5] = {76, 150, 29, 255, 82};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(rgba(result, x, 0), (Bytes{luma[x], luma[x], luma[x], 255})) << x;
}

// A 4 x 2 source on a 2 x 1 target with `texdim` of the target: pixel i
// reads at (i / 2 + 0.25, 0.5), source position (2i + 1, 1), a texel corner:
// texel (2i + 1, 1) alone, without averaging its neighbours.
TEST(DownSampleTech, TakesOneSourceTexelPerPixel) {
  PassRunner runner;
  auto source = runner.upload(byteImage(4, 2,
                                        {{200, 200, 200}, {210, 210, 210}, {220, 220, 220}, {230, 230, 230},  //
                                         {10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}}));
  auto target = runner.target(2, 1);
  runner.setTexdim(2, 1);
  runner.bind(fx::sampler::texPoint0, source.get());
  runner.draw("down_sample_tech/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  EXPECT_EQ(rgba(result, 0, 0), (Bytes{20, 20, 20, 255}));
  EXPECT_EQ(rgba(result, 1, 0), (Bytes{40, 40, 40, 255}));
}

// The level of the centre pixel of a 3 x 3 red pattern, whose neighbours one
// texel away give gx = red(2, 1) - red(0, 1) and gy = red(1, 2) - red(1, 0).
// level = floor(30 (theta + pi/2) / pi):
//   gy = 0:          theta 0                    -> 15 (either sign of gx)
//   gy = gx:         theta 0.7854096 (poly)     -> 22.5001 -> 22
//   gy = -gx:        theta -0.7854096           -> 7.4999 -> 7
//   gy = 3 gx:       theta atan 3 = 1.2490458   -> 26.93 -> 26
//   gy = -3 gx:      theta -1.2490458           -> 3.07 -> 3
//   gy = gx / 3:     theta atan 1/3 = 0.3217506 -> 18.07 -> 18
//   gx = 0, gy > 0:  theta pi/2                 -> 30
//   gx = 0, gy < 0:  theta -pi/2                -> 0
//   gx = gy = 0:     flat, taken as theta 0     -> 15
// Green and blue run across the red pattern: only red may count.
TEST(GradientAnalysisTech, QuantisesTheGradientDirection) {
  const struct {
    const char* name;
    std::function<int(int, int)> red;
    int level;
  } cases[] = {
      {"rising horizontal", [](int x, int) { return 40 * x; }, 15},
      {"falling horizontal", [](int x, int) { return 200 - 40 * x; }, 15},
      {"diagonal gy = gx", [](int x, int y) { return 40 * (x + y); }, 22},
      {"diagonal gy = -gx", [](int x, int y) { return 100 + 40 * (x - y); }, 7},
      {"steep gy = 3 gx", [](int x, int y) { return 20 * x + 60 * y; }, 26},
      {"steep gy = -3 gx", [](int x, int y) { return 130 + 20 * x - 60 * y; }, 3},
      {"shallow gy = gx / 3", [](int x, int y) { return 60 * x + 20 * y; }, 18},
      {"vertical downwards", [](int, int y) { return 40 * y; }, 30},
      {"vertical upwards", [](int, int y) { return 200 - 40 * y; }, 0},
      {"flat", [](int, int) { return 90; }, 15},
  };
  for (const auto& c : cases) {
    PassRunner runner;
    test::TexelImage image(3, 3, D3DFMT_A8R8G8B8);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        image.setByteTexel(x, y, {static_cast<std::uint8_t>(100 * (2 - x)), static_cast<std::uint8_t>(100 * y),
                                  static_cast<std::uint8_t>(c.red(x, y)), 255});
    auto source = runner.upload(image);
    auto target = runner.target(3, 3);
    runner.setTexdim(3, 3);
    runner.setRtdim(3, 3);
    runner.bind(fx::sampler::texPoint0, source.get());
    runner.draw("gradient_analysis_tech/P0", {target.get()});
    EXPECT_EQ(rgba(runner.read(target.get()), 1, 1), (Bytes{c.level, 0, 0, 255})) << c.name;
  }
}

// Source row `row`, column c, has red step * (c + 8 row); green and blue are
// 255 and alpha 0 so that nothing but red can show. Output pixel (i, row)
// holds the reds of texels 4i .. 4i + 3 in memory order, so with step 1 for
// pass 0, and step 8 for pass 1 (which scales by 0.125: 8k / 8 = k), its
// bytes are 4i + 8 row + n for n = 0 .. 3: the first pixel holds 0, 1, 2, 3.
TEST(PackTextureReadbackTech, PacksFourRedsInMemoryOrder) {
  const struct {
    const char* pass;
    int step;
  } cases[] = {{"pack_texture_readback_tech/P0", 1}, {"pack_texture_readback_tech/P1", 8}};
  for (const auto& c : cases) {
    PassRunner runner;
    test::TexelImage image(8, 2, D3DFMT_A8R8G8B8);
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 8; ++column)
        image.setByteTexel(column, row, {255, 255, static_cast<std::uint8_t>(c.step * (column + 8 * row)), 0});
    auto source = runner.upload(image);
    auto target = runner.target(2, 2);
    runner.setTexdim(8, 2);
    runner.bind(fx::sampler::texPoint0, source.get());
    runner.draw(c.pass, {target.get()});

    const test::TexelImage result = runner.read(target.get());
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 2; ++i) {
        const int first = 4 * i + 8 * row;
        const test::Bgra expected = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first + 1),
                                     static_cast<std::uint8_t>(first + 2), static_cast<std::uint8_t>(first + 3)};
        EXPECT_EQ(result.byteTexel(i, row), expected) << c.pass << " pixel " << i << ", " << row;
      }
  }
}

// A 67 x 134 frame split into its fields and interleaved again. The interlace
// reads at pixel corners (i / 67, k / 67) on even rows: with a single-precision
// reciprocal of 67 those fall below the texel edge from i = 43 on and would
// show the texel before.
TEST(ExtractFieldAndComposeInterlaceFrame, RebuildTheFrameExactly) {
  constexpr int width = 67;
  constexpr int fieldHeight = 67;
  PassRunner runner;
  test::TexelImage frame(width, 2 * fieldHeight, D3DFMT_A8R8G8B8);
  frame.fillRandom(5);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < width; ++x) frame.texel(x, y)[3] = 255;
  auto frameTexture = runner.upload(frame);

  auto evenField = runner.target(width, fieldHeight);
  auto oddField = runner.target(width, fieldHeight);
  runner.setTexdim(width, 2 * fieldHeight);
  runner.bind(fx::sampler::texPoint0, frameTexture.get());
  runner.draw("extract_field_tech/P0", {evenField.get()});
  runner.draw("extract_field_tech/P1", {oddField.get()});

  const test::TexelImage even = runner.read(evenField.get());
  const test::TexelImage odd = runner.read(oddField.get());
  for (int k = 0; k < fieldHeight; ++k)
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(even.byteTexel(x, k), frame.byteTexel(x, 2 * k)) << "even field " << x << ", " << k;
      ASSERT_EQ(odd.byteTexel(x, k), frame.byteTexel(x, 2 * k + 1)) << "odd field " << x << ", " << k;
    }

  auto rebuilt = runner.target(width, 2 * fieldHeight);
  runner.setTexdim(width, fieldHeight);
  runner.bind(fx::sampler::texPoint0, evenField.get());
  runner.bind(fx::sampler::texPoint1, oddField.get());
  runner.draw("compose_interlace_frame_tech/P0", {rebuilt.get()});
  EXPECT_TRUE(runner.read(rebuilt.get()) == frame);
}

} // namespace
