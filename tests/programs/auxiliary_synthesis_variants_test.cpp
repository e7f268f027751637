// The view-synthesis variants: plain copies, views from a side-by-side
// source, the cropping red/cyan pass and the red/cyan pass at texel centres.
#include <vector>

#include <gtest/gtest.h>

#include "tests/programs/auxiliary_pass.h"

namespace {

using auxiliary::byteImage;
using auxiliary::PassRunner;
using auxiliary::Rgb;
using auxiliary::rgba;
using Bytes = auxiliary::Rgba;

test::TexelImage randomImage(int width, int height, std::uint32_t seed) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  image.fillRandom(seed);
  return image;
}

test::Bgra opaque(test::Bgra texel) {
  texel[3] = 255;
  return texel;
}

// Pass 0 reads tex0 through texPoint, pass 1 tex1 through texPoint1; with
// different pictures on the two, each pass must show its own.
TEST(StereoSsSynthesis, EachPassCopiesItsOwnSourceExactly) {
  PassRunner runner;
  const test::TexelImage first = randomImage(5, 3, 1);
  const test::TexelImage second = randomImage(5, 3, 2);
  auto firstTexture = runner.upload(first);
  auto secondTexture = runner.upload(second);
  runner.setRtdim(5, 3);
  runner.bind(fx::sampler::texPoint, firstTexture.get());
  runner.bind(fx::sampler::texPoint1, secondTexture.get());

  const struct {
    const char* pass;
    const test::TexelImage& source;
  } cases[] = {{"stereo_ss_synthesis/P0", first}, {"stereo_ss_synthesis/P1", second}};
  for (const auto& c : cases) {
    auto target = runner.target(5, 3);
    runner.draw(c.pass, {target.get()});
    const test::TexelImage result = runner.read(target.get());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(result.byteTexel(x, y), opaque(c.source.byteTexel(x, y))) << c.pass;
  }
}

// A 4 x 2 source on a 2 x 1 target: pixel i reads at ((i + 0.5) / 2, 0.5),
// source position (2i + 1, 1), a texel corner, which takes texel (2i + 1, 1):
// one nearest texel, no averaging.
TEST(StereoSsSynthesis, RescalesToTheNearestTexel) {
  PassRunner runner;
  auto source = runner.upload(byteImage(4, 2,
                                        {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4},         //
                                         {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}}));
  auto target = runner.target(2, 1);
  runner.setRtdim(2, 1);
  runner.bind(fx::sampler::texPoint, source.get());
  runner.draw("stereo_ss_synthesis/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  EXPECT_EQ(rgba(result, 0, 0), (Bytes{40, 50, 60, 255}));
  EXPECT_EQ(rgba(result, 1, 0), (Bytes{100, 110, 120, 255}));
}

// A side-by-side source whose column c has red redBase + redStep c, green
// greenBase + greenStep c and blue 30c + row, so that each output channel
// tells which column and row it came from.
test::TexelImage columnCoded(int width, int height, int redBase, int redStep, int greenBase, int greenStep) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (int c = 0; c < width; ++c)
      image.setByteTexel(c, y,
                         {static_cast<std::uint8_t>(30 * c + y), static_cast<std::uint8_t>(greenBase + greenStep * c),
                          static_cast<std::uint8_t>(redBase + redStep * c), 255});
  return image;
}

// Red from column floor(i / 2) of the left half, green and blue from column
// floor(i / 2 + W / 2) of the right half, each at its texel centre:
//   W = 6: left 0 0 1 1 2 2, right 3 3 4 4 5 5
//   W = 5: left 0 0 1 1 2,   right 2 3 3 4 4 (floor(0 + 2.5) = 2, floor(0.5 + 2.5) = 3, ...)
TEST(StereoRcSynthesisUsingLrSrc, TakesRedFromTheLeftHalfAndCyanFromTheRight) {
  const struct {
    int width;
    std::vector<int> left, right;
  } cases[] = {{6, {0, 0, 1, 1, 2, 2}, {3, 3, 4, 4, 5, 5}}, {5, {0, 0, 1, 1, 2}, {2, 3, 3, 4, 4}}};
  for (const auto& c : cases) {
    PassRunner runner;
    auto source = runner.upload(columnCoded(c.width, 2, 10, 20, 200, -20));
    auto target = runner.target(c.width, 2);
    runner.setRtdim(c.width, 2);
    runner.bind(fx::sampler::texImg0, source.get());
    runner.draw("stereo_rc_synthesis_using_lr_src/P0", {target.get()});

    const test::TexelImage result = runner.read(target.get());
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < c.width; ++i)
        EXPECT_EQ(rgba(result, i, y), (Bytes{10 + 20 * c.left[i], 200 - 20 * c.right[i], 30 * c.right[i] + y, 255}))
            << "W " << c.width << " pixel " << i << ", " << y;
  }
}

// W = 6, source column c: red 10 + 20c, green 250 - 40c, blue 30c + row.
// Each half is widened with linear interpolation: pixel i reads source column
// i / 2 of its half (plus 3 for the right half), so odd pixels take the mean
// of two neighbours:
//   left:  columns 0, 0.5, 1, 1.5, 2, 2.5 -> red 10 + 10i, green 250 - 20i,
//          blue 15i + row (the last pixel blends into the right half)
//   right: columns 3, 3.5, 4, 4.5, 5, then 5.5 clamped to 5 -> red 70 + 10i,
//          green 130 - 20i, blue 90 + 15i + row, except pixel 5: 110, 50, 150 + row.
std::array<Bytes, 6> widenedRow(bool right, int row) {
  std::array<Bytes, 6> expected{};
  for (int i = 0; i < 6; ++i)
    expected[i] = right ? Bytes{70 + 10 * i, 130 - 20 * i, 90 + 15 * i + row, 255}
                        : Bytes{10 + 10 * i, 250 - 20 * i, 15 * i + row, 255};
  if (right) expected[5] = {110, 50, 150 + row, 255};
  return expected;
}

void expectWidened(const test::TexelImage& result, bool right) {
  for (int y = 0; y < 2; ++y) {
    const std::array<Bytes, 6> expected = widenedRow(right, y);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(rgba(result, i, y), expected[i]) << (right ? "right " : "left ") << i << ", " << y;
  }
}

TEST(StereoDualviewSynthesisUsingLrSrc, WidensBothHalvesWithTheMeanOnOddColumns) {
  PassRunner runner;
  auto source = runner.upload(columnCoded(6, 2, 10, 20, 250, -40));
  runner.setRtdim(6, 2);
  runner.bind(fx::sampler::texImg0, source.get());

  auto left = runner.target(6, 2);
  auto right = runner.target(6, 2);
  runner.draw("stereo_dualview_synthesis_using_lr_src/P0", {left.get(), right.get()});
  expectWidened(runner.read(left.get()), false);
  expectWidened(runner.read(right.get()), true);

  auto leftOnly = runner.target(6, 2);
  runner.draw("stereo_dualview_synthesis_using_lr_src/P1", {leftOnly.get()});
  expectWidened(runner.read(leftOnly.get()), false);

  auto rightOnly = runner.target(6, 2);
  runner.draw("stereo_dualview_synthesis_using_lr_src/P2", {rightOnly.get()});
  expectWidened(runner.read(rightOnly.get()), true);
}

// A 4 x 4 target with crop_screen = (1, 2, 2, 2): pixel (i, j) reads source
// position (1 + 2 (i + 0.5) / 4, 2 + 2 (j + 0.5) / 4) = (1.25 + i / 2, 2.25 + j / 2),
// i.e. between texel centres at 0.75 + i / 2 and 1.75 + j / 2.
//   tex1 red by column 0, 40, 80, 120 -> red 30, 50, 70, 90 over i
//   tex0 green by row 0, 40, 80, 120 -> rows 1-2 at 0.75: 70; rows 2-3 at 0.25: 90;
//     rows 2-3 at 0.75: 110; row 3.25 clamped: 120 -> green 70, 90, 110, 120 over j
//   tex0 blue 77; tex1's green and blue (255) and tex0's red (255) must not show.
TEST(CropScreenTech, CropsAndTakesRedFromTex1) {
  PassRunner runner;
  test::TexelImage redSource(4, 4, D3DFMT_A8R8G8B8);
  test::TexelImage cyanSource(4, 4, D3DFMT_A8R8G8B8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      redSource.setByteTexel(x, y, {255, 255, static_cast<std::uint8_t>(40 * x), 255});
      cyanSource.setByteTexel(x, y, {77, static_cast<std::uint8_t>(40 * y), 255, 255});
    }
  auto tex0 = runner.upload(cyanSource);
  auto tex1 = runner.upload(redSource);
  auto target = runner.target(4, 4);
  runner.setRtdim(4, 4);
  runner.setFloats(fx::reg::crop_screen, {1, 2, 2, 2});
  runner.bind(fx::sampler::texImg0, tex0.get());
  runner.bind(fx::sampler::texImg1, tex1.get());
  runner.draw("crop_screen_tech/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  const int red[4] = {30, 50, 70, 90};
  const int green[4] = {70, 90, 110, 120};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rgba(result, i, j), (Bytes{red[i], green[j], 77, 255})) << i << ", " << j;
}

// At texel centres (`texdim` of the target's size) the bilinear samples are
// the texels themselves: red of tex0, green and blue of tex1.
TEST(SynRedCyanTech, SelectsChannelsAtTexelCentres) {
  PassRunner runner;
  const test::TexelImage left = randomImage(5, 3, 3);
  const test::TexelImage right = randomImage(5, 3, 4);
  auto tex0 = runner.upload(left);
  auto tex1 = runner.upload(right);
  auto target = runner.target(5, 3);
  runner.setTexdim(5, 3);
  runner.bind(fx::sampler::texImg0, tex0.get());
  runner.bind(fx::sampler::texImg1, tex1.get());
  runner.draw("syn_red_cyan_tech/P0", {target.get()});

  const test::TexelImage result = runner.read(target.get());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const test::Bgra l = left.byteTexel(x, y);
      const test::Bgra r = right.byteTexel(x, y);
      EXPECT_EQ(result.byteTexel(x, y), (test::Bgra{r[0], r[1], l[2], 255})) << x << ", " << y;
    }
}

} // namespace
