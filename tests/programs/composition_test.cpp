// The output composition programs: the red/cyan anaglyph and the
// side-by-side pair, drawn directly on the device.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "effect/parameters.h"
#include "tests/support/pass_runner.h"

namespace {

using sw::test::ProgramPath;

constexpr const char* kRedCyan = "syn_red_cyan_for_kos_tech/P0";
constexpr const char* kSideBySide = "syn_sxs_for_kos_tech/P0";

// Grey levels per texel: white where `lit` says so, black elsewhere.
template <typename Lit>
test::TexelImage whiteWhere(int width, int height, Lit lit) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t level = lit(x, y) ? 255 : 0;
      image.setByteTexel(x, y, {level, level, level, 255});
    }
  return image;
}

class CompositionPasses : public ::testing::TestWithParam<ProgramPath> {
 protected:
  test::PassRunner runner{{1, GetParam()}};

  // `first` through the tex0 samplers and `second` through the tex1 ones.
  test::TexelImage compose(const char* program, const test::TexelImage& first, const test::TexelImage& second) {
    auto left = runner.upload(first);
    auto right = runner.upload(second);
    auto output = runner.target(first.width, first.height);
    runner.setSize(fx::reg::rtdim, first.width, first.height);
    runner.bind(fx::sampler::texImg0, left.get());
    runner.bind(fx::sampler::texPoint0, left.get());
    runner.bind(fx::sampler::texImg1, right.get());
    runner.bind(fx::sampler::texPoint1, right.get());
    runner.draw(program, {output.get()});
    return runner.read(output.get());
  }
};

INSTANTIATE_TEST_SUITE_P(BothForms, CompositionPasses, ::testing::Values(ProgramPath::Fast, ProgramPath::Reference),
                         [](const auto& info) { return info.param == ProgramPath::Fast ? "Span" : "Reference"; });

TEST_P(CompositionPasses, RedCyanTakesRedFromTheFirstViewAndCyanFromTheSecond) {
  // Position (i / W, j / H) lies on the corner of texels i - 1 and i, so each
  // channel is the mean of two columns (the rows are alike): a white line in
  // column 2 of the first view shows in columns 2 and 3 at 0.5 * 255 = 127.5,
  // stored 128; a line in column 0 of the second view stays whole in column 0
  // (its left neighbour clamps to itself) and halves in column 1.
  const test::TexelImage first = whiteWhere(6, 3, [](int x, int) { return x == 2; });
  const test::TexelImage second = whiteWhere(6, 3, [](int x, int) { return x == 0; });
  const test::TexelImage out = compose(kRedCyan, first, second);
  const int red[6] = {0, 0, 128, 128, 0, 0};
  const int cyan[6] = {255, 128, 0, 0, 0, 0};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      const test::Bgra texel = out.byteTexel(x, y);
      EXPECT_EQ(texel[2], red[x]) << x << ", " << y;
      EXPECT_EQ(texel[1], cyan[x]) << x << ", " << y;
      EXPECT_EQ(texel[0], cyan[x]) << x << ", " << y;
      EXPECT_EQ(texel[3], 255);
    }
}

TEST_P(CompositionPasses, RedCyanIsATwoByTwoBoxFilterShiftedRightAndDown) {
  // One white texel at (2, 1) reaches pixels (2, 1), (3, 1), (2, 2), (3, 2)
  // at a quarter: 0.25 * 255 = 63.75, stored 64.
  const test::TexelImage first = whiteWhere(6, 4, [](int x, int y) { return x == 2 && y == 1; });
  const test::TexelImage black = whiteWhere(6, 4, [](int, int) { return false; });
  const test::TexelImage out = compose(kRedCyan, first, black);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool reached = (x == 2 || x == 3) && (y == 1 || y == 2);
      EXPECT_EQ(out.byteTexel(x, y)[2], reached ? 64 : 0) << x << ", " << y;
    }
}

// Red = 10 + 10 x in the first view and 100 + 10 x in the second, green =
// 40 + 40 y in both, so each pixel tells which view, column and row it shows.
test::TexelImage labelled(int width, int height, int base) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setByteTexel(
          x, y, {0, static_cast<std::uint8_t>(40 + 40 * y), static_cast<std::uint8_t>(base + 10 * x), 255});
  return image;
}

TEST_P(CompositionPasses, SideBySideKeepsEveryOtherColumnOfEachView) {
  // u = (i + 0.5) / W; the left half reads the first view at 2u, whose
  // texel position 2i + 1 lies on an edge and takes the column after it; the
  // right half reads the second view at 2u - 1, column 2i + 1 - W. For odd W
  // the middle pixel has u = 0.5 exactly: right half, column 0.
  struct Case {
    int width;
    std::vector<int> red; // per output column
  };
  const Case cases[] = {
      {6, {20, 40, 60, 110, 130, 150}}, // first view 1, 3, 5; second view 1, 3, 5
      {5, {20, 40, 100, 120, 140}},     // first view 1, 3; second view 0, 2, 4
      {1, {100}},                       // the only pixel is the middle one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const test::TexelImage out = compose(kSideBySide, labelled(c.width, 2, 10), labelled(c.width, 2, 100));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < c.width; ++x) {
        EXPECT_EQ(out.byteTexel(x, y)[2], c.red[x]) << x << ", " << y;
        EXPECT_EQ(out.byteTexel(x, y)[1], 40 + 40 * y) << x << ", " << y;
        EXPECT_EQ(out.byteTexel(x, y)[3], 255);
      }
  }
}

// Both forms on random views of random and unequal sizes: the stored bytes
// agree exactly.
TEST(CompositionSpanForms, MatchTheReferenceForms) {
  struct Sizes {
    int firstWidth, firstHeight, secondWidth, secondHeight, targetWidth, targetHeight;
  };
  std::vector<Sizes> sizes = {{1, 1, 1, 1, 1, 1},   {6, 4, 6, 4, 6, 4},     {7, 5, 7, 5, 7, 5},
                              {7, 5, 9, 3, 11, 6},  {33, 2, 33, 2, 33, 2},  {4, 4, 4, 4, 1, 9}};
  std::mt19937 random(9);
  auto size = [&](int most) { return std::uniform_int_distribution<int>(1, most)(random); };
  for (int n = 0; n < 14; ++n) sizes.push_back({size(40), size(10), size(40), size(10), size(40), size(10)});

  test::PassRunner runner{{3, ProgramPath::Fast}};
  int seed = 500;
  for (const Sizes& s : sizes)
    for (const char* program : {kRedCyan, kSideBySide}) {
      SCOPED_TRACE(::testing::Message() << program << " " << s.firstWidth << "x" << s.firstHeight << " + "
                                        << s.secondWidth << "x" << s.secondHeight << " -> " << s.targetWidth << "x"
                                        << s.targetHeight);
      // Now and then a float view or target: the span form then shades per
      // pixel, which must agree all the same.
      const D3DFORMAT firstFormat = seed % 7 == 3 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
      const D3DFORMAT targetFormat = seed % 5 == 4 ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
      test::TexelImage first(s.firstWidth, s.firstHeight, firstFormat);
      test::TexelImage second(s.secondWidth, s.secondHeight, D3DFMT_A8R8G8B8);
      first.fillRandom(seed++);
      second.fillRandom(seed++);
      auto left = runner.upload(first);
      auto right = runner.upload(second);
      auto output = runner.target(s.targetWidth, s.targetHeight, targetFormat);
      runner.setSize(fx::reg::rtdim, s.targetWidth, s.targetHeight);
      runner.bind(fx::sampler::texImg0, left.get());
      runner.bind(fx::sampler::texPoint0, left.get());
      runner.bind(fx::sampler::texImg1, right.get());
      runner.bind(fx::sampler::texPoint1, right.get());
      const auto results = runner.drawBothForms(program, output.get());
      ASSERT_EQ(results.span, results.reference);
    }
}

} // namespace
