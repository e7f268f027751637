// The input preparation programs: the two three-tap passes, the analysis
// downscale and the 2 x 2 packing, drawn directly on the device.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "effect/parameters.h"
#include "tests/support/pass_runner.h"

namespace {

using sw::test::ProgramPath;

constexpr const char* kHorizontal = "input_texture_tech/P1";
constexpr const char* kVertical = "input_texture_tech/P2";

// Runs every hand-worked case with the span forms and with the reference forms.
class ThreeTapPasses : public ::testing::TestWithParam<ProgramPath> {
 protected:
  test::PassRunner runner{{1, GetParam()}};
};

INSTANTIATE_TEST_SUITE_P(BothForms, ThreeTapPasses, ::testing::Values(ProgramPath::Fast, ProgramPath::Reference),
                         [](const auto& info) { return info.param == ProgramPath::Fast ? "Span" : "Reference"; });

TEST_P(ThreeTapPasses, CopyTheFrameExactlyAtCoefficientZero) {
  test::TexelImage frame(7, 5, D3DFMT_A8R8G8B8);
  frame.fillRandom(11); // alpha too: the passes write 255 whatever they read
  auto upload = runner.upload(frame);
  auto scratch = runner.target(7, 5);
  auto output = runner.target(7, 5);
  runner.setSize(fx::reg::texdim, 7, 5);
  runner.setFloat(fx::reg::g_CoefX, 0.0f);
  runner.setFloat(fx::reg::g_CoefY, 0.0f);

  runner.bind(fx::sampler::texPoint, upload.get());
  runner.draw(kHorizontal, {scratch.get()});
  runner.bind(fx::sampler::texPoint, scratch.get());
  runner.draw(kVertical, {output.get()});

  EXPECT_EQ(runner.read(scratch.get()), test::withOpaqueAlpha(frame));
  EXPECT_EQ(runner.read(output.get()), test::withOpaqueAlpha(frame));
}

// Each channel becomes M + k (2M - L - R), k = coefficient / 128, with the
// neighbours clamped at the border; the 8-bit target clamps to 0 .. 255.
struct SharpenCase {
  float coefficient;
  std::array<std::array<int, 5>, 3> in;       // red, green, blue of five texels
  std::array<std::array<int, 5>, 3> expected; // the same after the pass
};

const SharpenCase kSharpenCases[] = {
    // k = 1. Red: a white texel on black, 1 + (2 - 0 - 0) = 3 stores 255 and
    // its neighbours 0 + (0 - 0 - 1) = -1 store 0. Green: flat white stays.
    // Blue: a black texel on white, 0 + (0 - 1 - 1) = -2 stores 0, its
    // neighbours 1 + (2 - 1 - 0) = 2 store 255; the border texel reads
    // itself as its outer neighbour: 1 + (2 - 1 - 1) = 1.
    {128.0f,
     {{{0, 0, 255, 0, 0}, {255, 255, 255, 255, 255}, {255, 255, 0, 255, 255}}},
     {{{0, 0, 255, 0, 0}, {255, 255, 255, 255, 255}, {255, 255, 0, 255, 255}}}},
    // k = 0.5, in bytes. Red: the peak 100 + 0.5 (200 - 50 - 50) = 150, its
    // neighbours 50 + 0.5 (100 - 50 - 100) = 25, the borders
    // 50 + 0.5 (100 - 50 - 50) = 50. Green: flat 77 stays. Blue: the borders
    // 100 + 0.5 (200 - 100 - 50) = 125, next 50 + 0.5 (100 - 100 - 50) = 25,
    // the middle 50 + 0.5 (100 - 50 - 50) = 50.
    {64.0f,
     {{{50, 50, 100, 50, 50}, {77, 77, 77, 77, 77}, {100, 50, 50, 50, 100}}},
     {{{50, 25, 150, 25, 50}, {77, 77, 77, 77, 77}, {125, 25, 50, 25, 125}}}},
};

test::TexelImage lineImage(const std::array<std::array<int, 5>, 3>& channels, bool vertical) {
  test::TexelImage image(vertical ? 1 : 5, vertical ? 5 : 1, D3DFMT_A8R8G8B8);
  for (int n = 0; n < 5; ++n)
    image.setByteTexel(vertical ? 0 : n, vertical ? n : 0,
                       {static_cast<std::uint8_t>(channels[2][n]), static_cast<std::uint8_t>(channels[1][n]),
                        static_cast<std::uint8_t>(channels[0][n]), 255});
  return image;
}

TEST_P(ThreeTapPasses, SharpenAlongTheirOwnDirection) {
  for (const SharpenCase& c : kSharpenCases) {
    SCOPED_TRACE(c.coefficient);
    for (const bool vertical : {false, true}) {
      SCOPED_TRACE(vertical ? "vertical pass" : "horizontal pass");
      const test::TexelImage in = lineImage(c.in, vertical);
      auto source = runner.upload(in);
      auto output = runner.target(in.width, in.height);
      runner.setSize(fx::reg::texdim, in.width, in.height);
      // The other pass's coefficient must not matter.
      runner.setFloat(fx::reg::g_CoefX, vertical ? 999.0f : c.coefficient);
      runner.setFloat(fx::reg::g_CoefY, vertical ? c.coefficient : 999.0f);
      runner.bind(fx::sampler::texPoint, source.get());
      runner.draw(vertical ? kVertical : kHorizontal, {output.get()});
      EXPECT_EQ(runner.read(output.get()), lineImage(c.expected, vertical));
    }
  }
}

// Which source texel each target texel shows at coefficient 0 when the sizes
// differ. (u, v) = (i / W + 0.5 / Wt, j / H + 0.5 / Ht) is point-sampled.
struct GeometryCase {
  const char* name;
  const char* program;
  int sourceWidth, sourceHeight; // the source texture
  int texWidth, texHeight;       // `texdim`
  int targetWidth, targetHeight;
  std::vector<int> expected; // source index along the axis that changes
};

const GeometryCase kGeometryCases[] = {
    // u * 4 = 4i / 6 + 0.5: 0.5, 1.17, 1.83, 2.5, 3.17, 3.83: the nearest texel
    // floor(i * 4 / 6 + 0.5).
    {"horizontal resample 4 to 6", kHorizontal, 4, 1, 4, 1, 6, 1, {0, 1, 1, 2, 3, 3}},
    // Field mode: a 3-row upload into 6 rows; v * 3 = (j + 1) / 2, exactly on
    // an edge for odd j, which takes the row after it, and clamped at the end.
    {"horizontal pass of a field", kHorizontal, 1, 3, 1, 3, 1, 6, {0, 1, 1, 2, 2, 2}},
    // Field mode, vertical pass: inputScratchTex of the target's 6 rows read
    // with `texdim` of the 3-row upload, v = j / 6 + 1 / 6: row j shows the
    // row j + 1 whose upper edge it lies on, the last row clamped.
    {"vertical pass of a field", kVertical, 1, 6, 1, 3, 1, 6, {1, 2, 3, 4, 5, 5}},
};

TEST_P(ThreeTapPasses, ResampleToTheTexelUnderTheCoordinate) {
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(c.name);
    test::TexelImage in(c.sourceWidth, c.sourceHeight, D3DFMT_A8R8G8B8);
    const bool alongRows = c.sourceWidth == 1;
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        in.setByteTexel(x, y, {0, 0, static_cast<std::uint8_t>(10 + 10 * (alongRows ? y : x)), 255});
    auto source = runner.upload(in);
    auto output = runner.target(c.targetWidth, c.targetHeight);
    runner.setSize(fx::reg::texdim, c.texWidth, c.texHeight);
    runner.setFloat(fx::reg::g_CoefX, 0.0f);
    runner.setFloat(fx::reg::g_CoefY, 0.0f);
    runner.bind(fx::sampler::texPoint, source.get());
    runner.draw(c.program, {output.get()});
    const test::TexelImage out = runner.read(output.get());
    for (int n = 0; n < static_cast<int>(c.expected.size()); ++n)
      EXPECT_EQ(out.byteTexel(alongRows ? 0 : n, alongRows ? n : 0)[2], 10 + 10 * c.expected[n]) << "at " << n;
  }
}

float halfPrecision(float value) { return sw::halfToFloat(sw::floatToHalf(value)); }

// The 128 x 90 analysis image of `frame`, with `texdim` from the analysis
// texture as the stage sets it.
test::TexelImage downscaled(test::PassRunner& runner, const test::TexelImage& frame) {
  auto frameTexture = runner.upload(frame);
  auto analysis = runner.target(128, 90, D3DFMT_A16B16G16R16F);
  runner.setSize(fx::reg::texdim, 128, 90);
  runner.bind(fx::sampler::texImg0, frameTexture.get());
  runner.draw("downscale_tex_tech/P0", {analysis.get()});
  return runner.read(analysis.get());
}

TEST(AnalysisDownscale, TakesTheLumaOfTheFrameAtEachAnalysisCentre) {
  // At 1920 x 1080 the centre of analysis pixel (i, j) lies at
  // ((i + 0.5) * 15 - 0.5, (j + 0.5) * 12 - 0.5) = (15i + 7, 12j + 5.5) in
  // texel units: exactly on column 15i + 7, halfway between rows 12j + 5 and
  // 12j + 6. A random frame makes any other texel show.
  test::PassRunner runner;
  test::TexelImage frame(1920, 1080, D3DFMT_A8R8G8B8);
  frame.fillRandom(5);
  const test::TexelImage out = downscaled(runner, frame);
  for (int j = 0; j < 90; ++j)
    for (int i = 0; i < 128; ++i) {
      const test::Bgra upper = frame.byteTexel(15 * i + 7, 12 * j + 5);
      const test::Bgra lower = frame.byteTexel(15 * i + 7, 12 * j + 6);
      auto mean = [&](int c) { return (upper[c] + lower[c]) / 2.0 / 255.0; };
      const double luma = 0.299 * mean(2) + 0.587 * mean(1) + 0.114 * mean(0);
      const sw::float4 texel = out.floatTexel(i, j);
      ASSERT_NEAR(texel.x, luma, 1e-3) << i << ", " << j; // half precision near 1: steps of 2^-11
      ASSERT_EQ(texel.y, texel.x);
      ASSERT_EQ(texel.z, texel.x);
      ASSERT_EQ(texel.w, texel.x);
    }
}

TEST(AnalysisDownscale, KeepsAUniformGreyInEveryChannel) {
  // 0.299 g + 0.587 g + 0.114 g = g, stored as a half.
  test::PassRunner runner;
  for (const int grey : {0, 1, 128, 254, 255}) {
    test::TexelImage frame(40, 30, D3DFMT_A8R8G8B8);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        frame.setByteTexel(x, y, {static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                                  static_cast<std::uint8_t>(grey), 255});
    const test::TexelImage out = downscaled(runner, frame);
    const float expected = halfPrecision(grey / 255.0f);
    for (int j = 0; j < 90; ++j)
      for (int i = 0; i < 128; ++i) {
        const sw::float4 texel = out.floatTexel(i, j);
        ASSERT_NEAR(texel.x, expected, 1e-3) << grey;
        ASSERT_EQ(texel.y, texel.x);
        ASSERT_EQ(texel.z, texel.x);
        ASSERT_EQ(texel.w, texel.x);
      }
  }
}

TEST(Pack2x2, HoldsEachGroupOfFourAnalysisPixelsInItsChannels) {
  // Packed texel (u, v) = analysis (2u, 2v), (2u + 1, 2v), (2u, 2v + 1),
  // (2u + 1, 2v + 1) in red, green, blue, alpha, bit for bit; the last texel
  // (63, 44) reads (126..127, 88..89), inside the image.
  test::PassRunner runner;
  test::TexelImage analysis(128, 90, D3DFMT_A16B16G16R16F);
  analysis.fillRandom(3);
  auto analysisTexture = runner.upload(analysis);
  auto packed = runner.target(64, 45, D3DFMT_A16B16G16R16F);
  runner.setSize(fx::reg::texdim, 128, 90);
  runner.bind(fx::sampler::texPoint, analysisTexture.get());
  runner.draw("pack2x2_tech/P0", {packed.get()});

  const test::TexelImage out = runner.read(packed.get());
  for (int v = 0; v < 45; ++v)
    for (int u = 0; u < 64; ++u) {
      const std::array<std::uint16_t, 4> expected = {
          analysis.halfTexel(2 * u, 2 * v)[0], analysis.halfTexel(2 * u + 1, 2 * v)[0],
          analysis.halfTexel(2 * u, 2 * v + 1)[0], analysis.halfTexel(2 * u + 1, 2 * v + 1)[0]};
      ASSERT_EQ(out.halfTexel(u, v), expected) << u << ", " << v;
    }
}

TEST(Pack2x2, SpanFormMatchesTheReferenceForm) {
  // Odd analysis sizes make the last pair clamp; `texdim` may also differ
  // from the source, and an infinity must saturate the same in both forms.
  struct Sizes {
    int analysisWidth, analysisHeight, texWidth, texHeight, packedWidth, packedHeight;
  };
  const Sizes sizes[] = {{128, 90, 128, 90, 64, 45}, {1, 1, 1, 1, 1, 1}, {7, 5, 7, 5, 4, 3}, {9, 4, 12, 8, 5, 2}};
  test::PassRunner runner{{3, ProgramPath::Fast}};
  int seed = 40;
  for (const Sizes& s : sizes)
    for (const D3DFORMAT format : {D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8}) {
      SCOPED_TRACE(::testing::Message() << s.analysisWidth << "x" << s.analysisHeight << " format " << format);
      test::TexelImage analysis(s.analysisWidth, s.analysisHeight, format);
      analysis.fillRandom(seed++, -2.0f, 2.0f);
      if (format == D3DFMT_A16B16G16R16F) analysis.setHalfTexel(0, 0, {0x7c00, 0xfc00, 0x7e00, 0});
      auto source = runner.upload(analysis);
      auto packed = runner.target(s.packedWidth, s.packedHeight, D3DFMT_A16B16G16R16F);
      runner.setSize(fx::reg::texdim, s.texWidth, s.texHeight);
      runner.bind(fx::sampler::texPoint, source.get());
      const auto results = runner.drawBothForms("pack2x2_tech/P0", packed.get());
      ASSERT_EQ(results.span, results.reference);
    }
}

// Both forms of the downscale on random frames smaller, larger and of the
// analysis image's size, and on a float frame, which the span form leaves to
// the reference form.
TEST(AnalysisDownscale, SpanFormMatchesTheReferenceForm) {
  struct Sizes {
    int frameWidth, frameHeight, analysisWidth, analysisHeight;
  };
  const Sizes sizes[] = {{1920, 1080, 128, 90}, {1, 1, 1, 1}, {7, 5, 128, 90}, {128, 90, 128, 90}, {33, 17, 8, 5}};
  test::PassRunner runner{{3, ProgramPath::Fast}};
  int seed = 60;
  for (const Sizes& s : sizes)
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_A16B16G16R16F}) {
      SCOPED_TRACE(::testing::Message() << s.frameWidth << "x" << s.frameHeight << " format " << format);
      test::TexelImage frame(s.frameWidth, s.frameHeight, format);
      frame.fillRandom(seed++);
      auto source = runner.upload(frame);
      auto analysis = runner.target(s.analysisWidth, s.analysisHeight, D3DFMT_A16B16G16R16F);
      runner.setSize(fx::reg::texdim, s.analysisWidth, s.analysisHeight);
      runner.bind(fx::sampler::texImg0, source.get());
      const auto results = runner.drawBothForms("downscale_tex_tech/P0", analysis.get());
      ASSERT_EQ(results.span, results.reference);
    }
}

// Both forms of the three-tap passes on random frames, sizes and
// coefficients: the stored bytes agree exactly.
TEST(ThreeTapSpanForms, MatchTheReferenceForms) {
  struct Sizes {
    int sourceWidth, sourceHeight, texWidth, texHeight, targetWidth, targetHeight;
  };
  std::vector<Sizes> sizes = {
      {1, 1, 1, 1, 1, 1},    {7, 5, 7, 5, 7, 5},     {7, 5, 7, 5, 13, 9},  {13, 9, 13, 9, 7, 5},
      {6, 8, 6, 4, 6, 8},    {33, 3, 33, 3, 17, 2},  {1, 9, 1, 9, 5, 1},   {64, 4, 64, 4, 64, 4},
  };
  std::mt19937 random(7);
  auto size = [&](int most) { return std::uniform_int_distribution<int>(1, most)(random); };
  for (int n = 0; n < 12; ++n) sizes.push_back({size(40), size(12), size(40), size(12), size(40), size(12)});
  std::uniform_real_distribution<float> anyCoefficient(-300.0f, 300.0f);

  test::PassRunner runner{{3, ProgramPath::Fast}};
  int seed = 100;
  for (const Sizes& s : sizes)
    for (const float coefficient : {0.0f, 128.0f, anyCoefficient(random)})
      for (const char* program : {kHorizontal, kVertical}) {
        SCOPED_TRACE(::testing::Message() << program << " " << s.sourceWidth << "x" << s.sourceHeight << " -> "
                                          << s.targetWidth << "x" << s.targetHeight << " texdim " << s.texWidth
                                          << "x" << s.texHeight << " coefficient " << coefficient);
        // Now and then a float source or target: the span form then shades per
        // pixel, which must agree all the same.
        const D3DFORMAT sourceFormat = seed % 7 == 3 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
        const D3DFORMAT targetFormat = seed % 5 == 4 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
        test::TexelImage in(s.sourceWidth, s.sourceHeight, sourceFormat);
        in.fillRandom(seed++);
        auto source = runner.upload(in);
        auto output = runner.target(s.targetWidth, s.targetHeight, targetFormat);
        runner.setSize(fx::reg::texdim, s.texWidth, s.texHeight);
        runner.setFloat(fx::reg::g_CoefX, coefficient);
        runner.setFloat(fx::reg::g_CoefY, coefficient);
        runner.bind(fx::sampler::texPoint, source.get());
        const auto results = runner.drawBothForms(program, output.get());
        ASSERT_EQ(results.span, results.reference);
      }
}

} // namespace
