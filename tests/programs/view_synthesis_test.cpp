// The dual-view synthesis programs: the plain view, the warped view and the
// crop, drawn directly on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "effect/parameters.h"
#include "tests/support/pass_runner.h"

namespace {

using sw::test::ProgramPath;

constexpr const char* kPlain = "stereo_dualview_synthesis/P0";
constexpr const char* kWarped = "stereo_dualview_synthesis/P1";
constexpr const char* kCrop = "crop_screen_tech/P1";

// Red and green bytes chosen per column and row, blue 0, alpha 255.
template <typename Red, typename Green>
test::TexelImage pattern(int width, int height, Red red, Green green) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setByteTexel(x, y, {0, static_cast<std::uint8_t>(green(x, y)), static_cast<std::uint8_t>(red(x, y)), 255});
  return image;
}

int redAt(const test::TexelImage& image, int x, int y) { return image.byteTexel(x, y)[2]; }
int greenAt(const test::TexelImage& image, int x, int y) { return image.byteTexel(x, y)[1]; }

// The geometry parameters of the warped view.
struct Warp {
  float dilation;     // gFlatDilation, D
  float stableX;      // motion_stable_pos.x, mx
  float stableY;      // motion_stable_pos.y, my
  float shear;        // offset_range, t
};

void setWarp(test::PassRunner& runner, const Warp& warp) {
  runner.setFloat(fx::reg::gFlatDilation, warp.dilation);
  runner.setFloats(fx::reg::motion_stable_pos, {warp.stableX, warp.stableY});
  runner.setFloat(fx::reg::offset_range, warp.shear);
}

class SynthesisPasses : public ::testing::TestWithParam<ProgramPath> {
 protected:
  test::PassRunner runner{{0, GetParam()}};

  test::TexelImage drawFrom(const char* program, const test::TexelImage& in, int width, int height) {
    auto source = runner.upload(in);
    auto output = runner.target(width, height);
    runner.setSize(fx::reg::rtdim, width, height);
    runner.bind(fx::sampler::texImg0, source.get());
    runner.draw(program, {output.get()});
    return runner.read(output.get());
  }
};

INSTANTIATE_TEST_SUITE_P(BothForms, SynthesisPasses, ::testing::Values(ProgramPath::Fast, ProgramPath::Reference),
                         [](const auto& info) { return info.param == ProgramPath::Fast ? "Span" : "Reference"; });

TEST_P(SynthesisPasses, AtDepthZeroBothViewsAreTheFrame) {
  // D = 0, mx = 0, t = 0: s = 1, k = 0, no shear, and the crop is the whole
  // frame; every sample lands on a texel centre.
  test::TexelImage frame(9, 5, D3DFMT_A8R8G8B8);
  frame.fillRandom(21);
  setWarp(runner, {0.0f, 0.0f, 5.0f, 0.0f});
  runner.setFloats(fx::reg::crop_screen, {0.0f, 0.0f, 9.0f, 5.0f});
  EXPECT_EQ(drawFrom(kPlain, frame, 9, 5), test::withOpaqueAlpha(frame));
  EXPECT_EQ(drawFrom(kWarped, frame, 9, 5), test::withOpaqueAlpha(frame));
  EXPECT_EQ(drawFrom(kCrop, frame, 9, 5), test::withOpaqueAlpha(frame));
}

TEST_P(SynthesisPasses, PlainViewRescalesBilinearly) {
  // A 2-texel row (0, 255) over 4 pixels: positions (i + 0.5) / 4 * 2 - 0.5 =
  // -0.25, 0.25, 0.75, 1.25 texels, clamped at both ends:
  // 0, 0.25 * 255 = 63.75 -> 64, 0.75 * 255 = 191.25 -> 191, 255.
  const test::TexelImage row = pattern(2, 1, [](int x, int) { return 255 * x; }, [](int, int) { return 0; });
  const test::TexelImage out = drawFrom(kPlain, row, 4, 1);
  EXPECT_EQ(redAt(out, 0, 0), 0);
  EXPECT_EQ(redAt(out, 1, 0), 64);
  EXPECT_EQ(redAt(out, 2, 0), 191);
  EXPECT_EQ(redAt(out, 3, 0), 255);
}

TEST_P(SynthesisPasses, WarpedViewMagnifiesAboutTheLeftEdge) {
  // W = 8, D = 2, mx = 3, t = 0: s = 8 / 12 = 2/3 and k = s * 3 / 12 = 1/6
  // (not mx (1 - s) = 1), so xs = (i + 0.5) 2/3 + 1/6 and the texel position
  // xs - 0.5 = 2i/3. With red = 20 x: 0, 13.3, 26.7, 40, 53.3, 66.7, 80, 93.3.
  const test::TexelImage ramp = pattern(8, 1, [](int x, int) { return 20 * x; }, [](int, int) { return 0; });
  setWarp(runner, {2.0f, 3.0f, 1.0f, 0.0f});
  const test::TexelImage out = drawFrom(kWarped, ramp, 8, 1);
  const int expected[8] = {0, 13, 27, 40, 53, 67, 80, 93};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(redAt(out, i, 0), expected[i]) << "column " << i;
}

TEST_P(SynthesisPasses, WarpedViewShearsByTheDistanceFromTheStableRow) {
  // W = H = 8, s = 1, k = 0, my = 4 (an input half as tall as the output),
  // t = 1: row j reads |j + 0.5 - 4| texels right of the plain position, the
  // same for rows above and below my: 3.5, 2.5, 1.5, 0.5, 0.5, 1.5, 2.5, 3.5.
  // With red = 20 x, pixel i shows 20 (i + shift), clamped at column 7 (140).
  const test::TexelImage ramp = pattern(8, 8, [](int x, int) { return 20 * x; }, [](int, int) { return 0; });
  setWarp(runner, {0.0f, 0.0f, 4.0f, 1.0f});
  const test::TexelImage out = drawFrom(kWarped, ramp, 8, 8);
  const double shifts[8] = {3.5, 2.5, 1.5, 0.5, 0.5, 1.5, 2.5, 3.5};
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(redAt(out, i, j), static_cast<int>(20 * std::min(i + shifts[j], 7.0))) << i << ", " << j;
}

TEST_P(SynthesisPasses, CropStretchesTheRectangleOverTheTarget) {
  // 8 x 4 with (cx, cy, cw, ch) = (2, 1, 4, 2): texel positions
  // 2 + 4 (i + 0.5) / 8 - 0.5 = 1.75 + i / 2 across and
  // 1 + 2 (j + 0.5) / 4 - 0.5 = 0.75 + j / 2 down. Red = 20 x gives
  // 35, 45, ..., 105; green = 40 y gives 30, 50, 70, 90.
  const test::TexelImage grid =
      pattern(8, 4, [](int x, int) { return 20 * x; }, [](int, int y) { return 40 * y; });
  runner.setFloats(fx::reg::crop_screen, {2.0f, 1.0f, 4.0f, 2.0f});
  const test::TexelImage out = drawFrom(kCrop, grid, 8, 4);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(redAt(out, i, j), 35 + 10 * i) << i << ", " << j;
      EXPECT_EQ(greenAt(out, i, j), 30 + 20 * j) << i << ", " << j;
    }
}

TEST_P(SynthesisPasses, WarpedViewAtFullDepthOfA1080pFrame) {
  // 1920 x 1080, depth 100: D = 8, mx = 672, my = 1080, t = 0.0600721 (the
  // float tangent of 0.06). s = 1920 / 1936 = 0.99173554,
  // k = s * 672 / 1936 = 0.34423878. Top row: shift 1079.5 t = 64.84783;
  // bottom row: 0.5 t = 0.03004. Red ramps 4 per column over columns 40..103,
  // green over 1856..1919 (252 in the last column).
  const test::TexelImage frame = pattern(
      1920, 1080, [](int x, int) { return std::clamp(4 * (x - 40), 0, 255); },
      [](int x, int) { return std::clamp(4 * (x - 1856), 0, 255); });
  setWarp(runner, {8.0f, 672.0f, 1080.0f, static_cast<float>(std::tan(0.06f))});
  const test::TexelImage out = drawFrom(kWarped, frame, 1920, 1080);
  // Top row, pixel 0: xs = 0.5 s + k + 64.84783 = 65.68794, texel position
  // 65.18794: red 4 * 25.18794 = 100.75 -> 101.
  EXPECT_EQ(redAt(out, 0, 0), 101);
  // Pixel 10: xs = 10.5 s + k + 64.84783 = 75.60530: red 4 * 35.1053 = 140.42.
  EXPECT_EQ(redAt(out, 10, 0), 140);
  // Pixel 1869: xs = 1919.24166, position 1918.74166 between the last two
  // columns: green 248 + 0.74166 * 4 = 250.97 -> 251.
  EXPECT_EQ(greenAt(out, 1869, 0), 251);
  // From pixel 1870 on, xs = 1920.23 and beyond: past the last centre, the
  // clamp repeats the last column.
  for (const int i : {1870, 1871, 1900, 1919}) EXPECT_EQ(greenAt(out, i, 0), 252) << i;
  // Bottom row, pixel 100: xs = 100.5 s + k + 0.03004 = 100.04370, position
  // 99.5437: red 4 * 59.5437 = 238.17; pixel 1919: xs = 1904.01064, green
  // 4 * 47.51064 = 190.04.
  EXPECT_EQ(redAt(out, 100, 1079), 238);
  EXPECT_EQ(greenAt(out, 1919, 1079), 190);
}

// Both forms of the three programs on random frames, sizes and geometry:
// the stored bytes agree exactly.
TEST(SynthesisSpanForms, MatchTheReferenceForms) {
  struct Sizes {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
  };
  std::vector<Sizes> sizes = {{1, 1, 1, 1}, {9, 5, 9, 5}, {9, 5, 17, 11}, {17, 11, 9, 5}, {1, 7, 5, 1}, {64, 3, 64, 3}};
  std::mt19937 random(3);
  auto size = [&](int most) { return std::uniform_int_distribution<int>(1, most)(random); };
  auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
  for (int n = 0; n < 14; ++n) sizes.push_back({size(48), size(12), size(48), size(12)});

  test::PassRunner runner{{3, ProgramPath::Fast}};
  int seed = 300;
  for (const Sizes& s : sizes)
    for (int variant = 0; variant < 3; ++variant)
      for (const char* program : {kPlain, kWarped, kCrop}) {
        const float width = static_cast<float>(s.targetWidth);
        const float height = static_cast<float>(s.targetHeight);
        // Variant 0 is the identity geometry, the others random, with a
        // strong shear and a crop reaching past the border in variant 2.
        const Warp warp = variant == 0 ? Warp{0, 0, height, 0}
                                       : Warp{uniform(0, 10), uniform(0, width), uniform(0, 2 * height),
                                              variant == 1 ? uniform(0, 0.1f) : uniform(0, 2)};
        const float crop[4] = {variant == 0 ? 0 : uniform(variant == 1 ? 0 : -3, width / 4),
                               variant == 0 ? 0 : uniform(variant == 1 ? 0 : -3, height / 4),
                               variant == 0 ? width : uniform(width / 2, variant == 1 ? width : 2 * width),
                               variant == 0 ? height : uniform(height / 2, variant == 1 ? height : 2 * height)};
        SCOPED_TRACE(::testing::Message() << program << " " << s.sourceWidth << "x" << s.sourceHeight << " -> "
                                          << s.targetWidth << "x" << s.targetHeight << " variant " << variant);
        // Now and then a float source or target: the span form then shades per
        // pixel, which must agree all the same.
        const D3DFORMAT sourceFormat = seed % 7 == 3 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
        const D3DFORMAT targetFormat = seed % 5 == 4 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
        test::TexelImage in(s.sourceWidth, s.sourceHeight, sourceFormat);
        in.fillRandom(seed++);
        auto source = runner.upload(in);
        auto output = runner.target(s.targetWidth, s.targetHeight, targetFormat);
        runner.setSize(fx::reg::rtdim, s.targetWidth, s.targetHeight);
        setWarp(runner, warp);
        runner.setFloats(fx::reg::crop_screen, {crop[0], crop[1], crop[2], crop[3]});
        runner.bind(fx::sampler::texImg0, source.get());
        const auto results = runner.drawBothForms(program, output.get());
        ASSERT_EQ(results.span, results.reference);
      }
}

// Draws that a worker's kept row blends could mistake for one another: the
// crop of one frame with two rectangles (other column taps over the same
// rows), then of the same texture after a draw wrote another frame into it,
// on one worker and on several. Sources two rows high give every target row
// the same source rows, so that each draw starts on the rows the last one
// ended on; taller ones have bands that start mid-picture.
TEST(SynthesisSpanForms, EachDrawReadsItsOwnRowsAndTaps) {
  struct Shape {
    int sourceHeight, targetWidth, targetHeight;
    float rectangles[2][4];
  };
  const Shape shapes[] = {{2, 150, 5, {{3.5f, 0.25f, 131.0f, 4.0f}, {-4.0f, 0.5f, 160.0f, 3.5f}}},
                          {97, 150, 97, {{3.5f, 2.25f, 131.0f, 88.0f}, {-4.0f, 7.0f, 160.0f, 71.5f}}}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << "source height " << shape.sourceHeight);
    std::vector<test::TexelImage> frames;
    for (unsigned seed = 41; seed < 43; ++seed) {
      frames.emplace_back(150, shape.sourceHeight, D3DFMT_A8R8G8B8);
      frames.back().fillRandom(seed);
    }
    const auto crop = [&](test::PassRunner& runner, IDirect3DTexture9* source, const float* rectangle) {
      auto output = runner.target(shape.targetWidth, shape.targetHeight);
      runner.setSize(fx::reg::rtdim, shape.targetWidth, shape.targetHeight);
      runner.setFloats(fx::reg::crop_screen, {rectangle[0], rectangle[1], rectangle[2], rectangle[3]});
      runner.bind(fx::sampler::texImg0, source);
      runner.draw(kCrop, {output.get()});
      return runner.read(output.get());
    };
    test::PassRunner reference{{1, ProgramPath::Reference}};
    std::vector<test::TexelImage> expected;
    for (const test::TexelImage& frame : frames) {
      auto source = reference.upload(frame);
      for (const auto& rectangle : shape.rectangles) expected.push_back(crop(reference, source.get(), rectangle));
    }
    for (const int workers : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers");
      test::PassRunner runner{{workers, ProgramPath::Fast}};
      auto source = runner.upload(frames[0]);
      auto next = runner.upload(frames[1]);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(crop(runner, source.get(), shape.rectangles[0]), expected[0]);
        EXPECT_EQ(crop(runner, source.get(), shape.rectangles[1]), expected[1]);
      }
      // The plain view at equal sizes copies the next frame into the source.
      runner.setSize(fx::reg::rtdim, 150, shape.sourceHeight);
      runner.bind(fx::sampler::texImg0, next.get());
      runner.draw(kPlain, {source.get()});
      EXPECT_EQ(crop(runner, source.get(), shape.rectangles[1]), expected[3]);
      EXPECT_EQ(crop(runner, source.get(), shape.rectangles[0]), expected[2]);
    }
  }
}

} // namespace
