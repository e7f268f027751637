// The motion field: refine_mf (one vector per block from the coarse search
// result), median_filter (four three-tap medians) and mark_rejection (the
// verdict on every vector).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs/motion_pass.h"

namespace {

using namespace motion_test;

using Cell = std::pair<int, int>;
using Texel4 = std::array<float, 4>;

// ------------------------------------------------------------ refinement --

// A 16 x 12 search result: (dx, dy, score 0, cy), `vectors` where given,
// (0, 0) elsewhere.
TexelImage searchResult(const std::map<Cell, std::pair<float, float>>& vectors) {
  return image(16, 12, [&](int cx, int cy) {
    const auto found = vectors.find({cx, cy});
    const auto [dx, dy] = found == vectors.end() ? std::pair<float, float>{0, 0} : found->second;
    return sw::float4{dx, dy, 0, static_cast<float>(cy)};
  });
}

TexelImage refine(const TexelImage& prev, const TexelImage& cur, const TexelImage& search,
                  sw::test::ProgramPath path = sw::test::ProgramPath::Fast) {
  MotionPass pass;
  pass.usePath(path);
  const Texture prevTexture = pass.upload(prev);
  const Texture curTexture = pass.upload(cur);
  const Texture searchTexture = pass.upload(search);
  const Texture field = pass.target(32, 23);
  pass.setSize(fx::reg::texdim, prev.width, prev.height);
  pass.setSize(fx::reg::rtdim, search.width, search.height); // the search result, not the target
  pass.bind(fx::sampler::texPoint, prevTexture.get());
  pass.bind(fx::sampler::texPoint1, curTexture.get());
  pass.bind(fx::sampler::texPoint2, searchTexture.get());
  pass.draw("refine_mf/P0", {field.get()});
  return pass.read(field.get());
}

const TexelImage kUniform = filled(64, 45, {0.5f, 0.5f, 0.5f, 0.5f});

TEST(RefineMotionField, IdenticalImagesAndZeroVectorsGiveAZeroField) {
  const TexelImage picture = packedPicture();
  const TexelImage field = refine(picture, picture, searchResult({}));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(channels(field.floatTexel(x, y)), (Texel4{0, 0, 0, 0})) << x << ", " << y;
}

// The same vector in every cell: every block takes it. Inside, where the
// moved block matches exactly, the cost is the length penalty alone:
// 32 x (2 + 1) = 96.
TEST(RefineMotionField, UniformVectorIsKeptWithItsOwnBlockCost) {
  std::map<Cell, std::pair<float, float>> everywhere;
  for (int cy = 0; cy < 12; ++cy)
    for (int cx = 0; cx < 16; ++cx) everywhere[{cx, cy}] = {2, -1};
  const TexelImage field = refine(packedPicture(), packedPicture(2, -1), searchResult(everywhere));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 32; ++x) {
      const sw::float4 texel = field.floatTexel(x, y);
      ASSERT_EQ(texel.x, 2.0f);
      ASSERT_EQ(texel.y, -1.0f);
      const bool inside = 2 * x + 3 <= 63 && 2 * y - 1 >= 0 && 2 * y + 1 <= 44;
      if (inside) {
        ASSERT_EQ(texel.z, 96.0f) << x << ", " << y;
      }
    }
}

// On uniform images every vector matches and costs 32 (|dx| + |dy|). Cell
// (5, 5) holds its own vector; its upper set (left, above, above right)
// and its lower set (right, below, below left) hold the vectors given. The
// four blocks of the cell, (10..11, 10..11), must choose alike.
TEST(RefineMotionField, ChoosesByStrictlyLowerCostInCandidateOrder) {
  using V = std::pair<float, float>;
  struct Case {
    const char* what;
    V own;
    std::array<V, 3> upper, lower;
    Texel4 chosen;
  };
  const Case cases[] = {
      {"ties keep the own vector", {1, 0}, {{{0, 1}, {0, 1}, {0, 1}}}, {{{-1, 0}, {-1, 0}, {-1, 0}}}, {1, 0, 32, 0}},
      {"upper cheaper, lower ties", {2, 0}, {{{0, 1}, {0, 1}, {0, 1}}}, {{{1, 0}, {1, 0}, {1, 0}}}, {0, 1, 32, 0}},
      {"lower lowest", {2, 0}, {{{1, 1}, {1, 1}, {1, 1}}}, {{{0, 0}, {0, 0}, {0, 0}}}, {0, 0, 0, 0}},
      // The lower prediction (64) beats the own vector (96) but not the
      // choice so far, the upper prediction (32).
      {"lower against the choice", {3, 0}, {{{1, 0}, {1, 0}, {1, 0}}}, {{{2, 0}, {2, 0}, {2, 0}}}, {1, 0, 32, 0}},
      // Medians component by component: (1, 5), (5, 0), (3, 9) give (3, 5)
      // at 256, cheaper than the own (8, 7) at 480 and the lower (7, 7).
      {"median of components", {8, 7}, {{{1, 5}, {5, 0}, {3, 9}}}, {{{7, 7}, {7, 7}, {7, 7}}}, {3, 5, 256, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TexelImage search = searchResult({{{5, 5}, c.own},
                                            {{4, 5}, c.upper[0]},
                                            {{5, 4}, c.upper[1]},
                                            {{6, 4}, c.upper[2]},
                                            {{6, 5}, c.lower[0]},
                                            {{5, 6}, c.lower[1]},
                                            {{4, 6}, c.lower[2]}});
    const TexelImage field = refine(kUniform, kUniform, search);
    for (int y = 10; y < 12; ++y)
      for (int x = 10; x < 12; ++x) EXPECT_EQ(channels(field.floatTexel(x, y)), c.chosen) << x << ", " << y;
  }
}

// Neighbours outside the 16 x 12 grid are the nearest border cells. Cell
// (0, 0) = (2, 0), cell (1, 0) = (1, 0), cell (0, 1) = (2, 0): the upper set
// is (own, own, (1, 0)) and the lower set ((1, 0), (2, 0), (2, 0)), both
// with median (2, 0), so its blocks keep (2, 0) at 64. Cell (15, 11) =
// (-2, 0) with (14, 11) = (-1, 0) and (15, 10) = (-2, 0) likewise keeps
// (-2, 0). Reading zero vectors outside would have chosen (0, 0) or (-1, 0).
TEST(RefineMotionField, BorderCellsReadTheirNearestCells) {
  const TexelImage search = searchResult({{{0, 0}, {2, 0}},
                                          {{1, 0}, {1, 0}},
                                          {{0, 1}, {2, 0}},
                                          {{15, 11}, {-2, 0}},
                                          {{14, 11}, {-1, 0}},
                                          {{15, 10}, {-2, 0}}});
  const TexelImage field = refine(kUniform, kUniform, search);
  for (const Cell& block : {Cell{0, 0}, Cell{1, 0}, Cell{0, 1}, Cell{1, 1}})
    EXPECT_EQ(channels(field.floatTexel(block.first, block.second)), (Texel4{2, 0, 64, 0}));
  for (const Cell& block : {Cell{30, 22}, Cell{31, 22}})
    EXPECT_EQ(channels(field.floatTexel(block.first, block.second)), (Texel4{-2, 0, 64, 0}));
}

// Blocks of one cell share their candidates, not their costs. prev is
// uniform 0.5; cur is 0.5 except packed columns 22 and 23 of rows 20 to 23,
// which are 0. Cell (5, 5) holds (0, 0), its upper set (2, 0).
//   block 10 (columns 20, 21): (0, 0) matches, cost 0; (2, 0) reads the
//     dark columns: 255 x 16 x 0.5 + 64 = 2104; it keeps (0, 0).
//   block 11 (columns 22, 23): (0, 0) costs 2040; (2, 0) reads columns 24,
//     25 and costs 64; it takes (2, 0).
TEST(RefineMotionField, BlocksOfACellChooseOnTheirOwnCosts) {
  const TexelImage cur = image(64, 45, [](int x, int y) {
    const float value = x >= 22 && x <= 23 && y >= 20 && y <= 23 ? 0.0f : 0.5f;
    return sw::float4{value, value, value, value};
  });
  const TexelImage search = searchResult({{{4, 5}, {2, 0}}, {{5, 4}, {2, 0}}, {{6, 4}, {2, 0}}});
  const TexelImage field = refine(kUniform, cur, search);
  for (int y = 10; y < 12; ++y) {
    EXPECT_EQ(channels(field.floatTexel(10, y)), (Texel4{0, 0, 0, 0}));
    EXPECT_EQ(channels(field.floatTexel(11, y)), (Texel4{2, 0, 64, 0}));
  }
}

// Block row 22 covers packed rows 44 and 45; row 45 is read as row 44.
// prev row 44 = 0.5, cur row 44 = 0.75, all other rows 0.25 in both:
// with (0, 0), 2 rows x 8 pixels x 0.25 = 4 -> 1020; row 21 costs 0.
TEST(RefineMotionField, BottomBlockRowReadsRow44Twice) {
  const auto rows = [](float row44) {
    return image(64, 45, [=](int, int y) {
      const float value = y == 44 ? row44 : 0.25f;
      return sw::float4{value, value, value, value};
    });
  };
  const TexelImage field = refine(rows(0.5f), rows(0.75f), searchResult({}));
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(field.floatTexel(x, 22).z, 1020.0f);
    EXPECT_EQ(field.floatTexel(x, 21).z, 0.0f);
  }
}

TEST(RefineMotionField, SpanFormMatchesReferenceForm) {
  struct Case {
    int width, height; // target
    float vectorRange; // search vectors in [-range, range), fractions included
  };
  std::uint32_t seed = 300;
  for (const Case c : {Case{32, 23, 8}, Case{1, 1, 8}, Case{17, 9, 12.5f}, Case{32, 23, 3}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", vectors " << c.vectorRange);
    TexelImage prev(64, 45, D3DFMT_A16B16G16R16F), cur(64, 45, D3DFMT_A16B16G16R16F);
    TexelImage search(16, 12, D3DFMT_A16B16G16R16F);
    prev.fillRandom(seed++);
    cur.fillRandom(seed++);
    search.fillRandom(seed++, -c.vectorRange, c.vectorRange);
    if (c.vectorRange == 8) { // whole displacements, as the search leaves them
      for (int cy = 0; cy < 12; ++cy)
        for (int cx = 0; cx < 16; ++cx) {
          const sw::float4 t = search.floatTexel(cx, cy);
          search.setFloatTexel(cx, cy, {std::floor(t.x), std::floor(t.y), t.z, t.w});
        }
    }
    MotionPass pass;
    const Texture prevTexture = pass.upload(prev);
    const Texture curTexture = pass.upload(cur);
    const Texture searchTexture = pass.upload(search);
    pass.setSize(fx::reg::texdim, 64, 45);
    pass.setSize(fx::reg::rtdim, 16, 12);
    pass.bind(fx::sampler::texPoint, prevTexture.get());
    pass.bind(fx::sampler::texPoint1, curTexture.get());
    pass.bind(fx::sampler::texPoint2, searchTexture.get());
    TexelImage results[2];
    for (const sw::test::ProgramPath path : {sw::test::ProgramPath::Reference, sw::test::ProgramPath::Fast}) {
      const Texture field = pass.target(c.width, c.height);
      pass.usePath(path);
      pass.draw("refine_mf/P0", {field.get()});
      results[path == sw::test::ProgramPath::Fast] = pass.read(field.get());
    }
    EXPECT_TRUE(results[0] == results[1]);
  }
}

// ------------------------------------------------------- median filter --

// Pass p of median_filter on a 32 x 23 field.
TexelImage median(int pass, const TexelImage& field, sw::test::ProgramPath path = sw::test::ProgramPath::Fast) {
  MotionPass runner;
  runner.usePath(path);
  const Texture source = runner.upload(field);
  const Texture target = runner.target(32, 23);
  runner.setSize(fx::reg::texdim, 32, 23);
  runner.setSize(fx::reg::rtdim, 32, 23);
  runner.bind(fx::sampler::texPoint, source.get());
  const std::string program = "median_filter/P" + std::to_string(pass);
  runner.draw(program, {target.get()});
  return runner.read(target.get());
}

// Outer taps of each pass: a, then b.
constexpr int kTaps[4][2][2] = {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};

// Each pass takes its own two taps and nothing else: the taps (1, 0), the
// centre (5, 5) and (3, 9), as (dx, dy), give (3, 5), which none of them
// holds. Every other neighbour holds a decoy (20, 20) that would move the
// median off (3, 5). Channels 3 and 4 come from the centre.
TEST(MedianFilter, EachPassTakesTheMedianOfItsOwnTaps) {
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    TexelImage field = filled(32, 23, {0, 0, 0, 0});
    for (int oy = -1; oy <= 1; ++oy)
      for (int ox = -1; ox <= 1; ++ox) field.setFloatTexel(10 + ox, 10 + oy, {20, 20, 99, 0.25f});
    field.setFloatTexel(10, 10, {5, 5, 1234, 0.5f});
    field.setFloatTexel(10 + kTaps[pass][0][0], 10 + kTaps[pass][0][1], {1, 0, 99, 0.25f});
    field.setFloatTexel(10 + kTaps[pass][1][0], 10 + kTaps[pass][1][1], {3, 9, 99, 0.25f});
    EXPECT_EQ(channels(median(pass, field).floatTexel(10, 10)), (Texel4{3, 5, 1234, 0.5f}));
  }
}

TEST(MedianFilter, IsolatedVectorTakesItsRegionsVectorAndKeepsItsCost) {
  TexelImage field = filled(32, 23, {2, 1, 100, 0});
  field.setFloatTexel(7, 9, {-7, 3, 555, 0});
  for (int pass = 0; pass < 4; ++pass) {
    const TexelImage filtered = median(pass, field);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 32; ++x) {
        const Texel4 want = x == 7 && y == 9 ? Texel4{2, 1, 555, 0} : Texel4{2, 1, 100, 0};
        ASSERT_EQ(channels(filtered.floatTexel(x, y)), want) << "pass " << pass << " at " << x << ", " << y;
      }
  }
}

// At the border a tap outside the field falls on its nearest texel, here
// the centre itself: the median of (5, 5, 1) is 5. All other texels hold 1,
// so a tap read anywhere else would give 1.
TEST(MedianFilter, TapsOutsideTheFieldFallOnTheCentre) {
  struct Case {
    int pass, x, y;
  };
  for (const Case c : {Case{0, 0, 7}, Case{0, 31, 7}, Case{1, 9, 0}, Case{1, 9, 22}, Case{2, 0, 0}, Case{2, 31, 22},
                       Case{3, 31, 0}, Case{3, 0, 22}}) {
    SCOPED_TRACE(testing::Message() << "pass " << c.pass << " at " << c.x << ", " << c.y);
    TexelImage field = filled(32, 23, {1, 1, 0, 0});
    field.setFloatTexel(c.x, c.y, {5, 5, 0, 0});
    EXPECT_EQ(channels(median(c.pass, field).floatTexel(c.x, c.y)), (Texel4{5, 5, 0, 0}));
  }
}

TEST(MedianFilter, SpanFormsMatchReferenceForms) {
  TexelImage field(32, 23, D3DFMT_A16B16G16R16F);
  field.fillRandom(400, -8, 8);
  for (int pass = 0; pass < 4; ++pass)
    EXPECT_TRUE(median(pass, field, sw::test::ProgramPath::Reference) == median(pass, field)) << "pass " << pass;
}

// ------------------------------------------------------ rejection marking --

TexelImage markRejections(const TexelImage& field, const std::string& program = "mark_rejection/P0",
                          const TexelImage* before = nullptr,
                          sw::test::ProgramPath path = sw::test::ProgramPath::Fast) {
  MotionPass pass;
  pass.usePath(path);
  const Texture source = pass.upload(field);
  const Texture target = before ? pass.upload(*before) : pass.target(field.width, field.height);
  pass.setSize(fx::reg::texdim, field.width, field.height);
  pass.setFloat(fx::reg::g_fMotionThreshold, 4.0f);
  pass.setFloat(fx::reg::g_fSSDThreshold, 2000.0f);
  pass.bind(fx::sampler::texPoint, source.get());
  pass.draw(program, {target.get()});
  return pass.read(target.get());
}

// A zero field with one texel (vector, cost) at `at`.
TexelImage oneVector(Cell at, sw::float4 texel) {
  TexelImage field = filled(32, 23, {0, 0, 0, 0});
  field.setFloatTexel(at.first, at.second, texel);
  return field;
}

// Deviation = |mean of the four neighbours' dx - dx| + |same for dy|.
//   (8, 0) among zeros: 8, rejected; each neighbour sees a mean of (2, 0)
//   and deviates by 2: accepted.
TEST(MarkRejection, VectorStrayingFromItsNeighboursIsRejected) {
  const TexelImage field = oneVector({10, 10}, {8, 0, 100, 0});
  const TexelImage map = markRejections(field);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 32; ++x) {
      const sw::float4 texel = field.floatTexel(x, y);
      const Texel4 want = {texel.x, texel.y, texel.z, x == 10 && y == 10 ? 0.0f : 1.0f};
      ASSERT_EQ(channels(map.floatTexel(x, y)), want) << x << ", " << y;
    }
}

TEST(MarkRejection, ThresholdsAreInclusive) {
  struct Case {
    const char* what;
    Cell at;
    sw::float4 texel;
    float accepted;
  };
  const Case cases[] = {
      {"(3, 2) deviates by 5", {10, 10}, {3, 2, 0, 0}, 0},
      {"(2, 2) deviates by exactly 4", {10, 10}, {2, 2, 0, 0}, 1},
      {"cost 2000 is at the threshold", {10, 10}, {0, 0, 2000, 0}, 1},
      {"cost 2001 is above it", {10, 10}, {0, 0, 2001, 0}, 0},
      // At x = 0 the left neighbour is the texel itself: the mean of dx is
      // 5 / 4, the deviation 3.75; inside the same vector deviates by 5.
      {"(5, 0) at the left border", {0, 10}, {5, 0, 0, 0}, 1},
      {"(5, 0) inside", {12, 10}, {5, 0, 0, 0}, 0},
      // In a corner two neighbours are the texel: mean 3, deviation 3.
      {"(6, 0) in the top-left corner", {0, 0}, {6, 0, 0, 0}, 1},
      {"(0, -6) in the bottom-right corner", {31, 22}, {0, -6, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TexelImage map = markRejections(oneVector(c.at, c.texel));
    EXPECT_EQ(channels(map.floatTexel(c.at.first, c.at.second)), (Texel4{c.texel.x, c.texel.y, c.texel.z, c.accepted}));
  }
}

// Pass 1 paints accepted still blocks white and leaves every other texel as
// the target held it: (8, 0) is rejected, (1, 0) is accepted but moving,
// cost 2001 is rejected, (0.5, -0.5) is still enough.
TEST(MarkRejection, PassOnePaintsAcceptedStillBlocksWhite) {
  TexelImage field = filled(32, 23, {0, 0, 0, 0});
  field.setFloatTexel(10, 10, {8, 0, 0, 0});
  field.setFloatTexel(20, 5, {1, 0, 0, 0});
  field.setFloatTexel(5, 15, {0, 0, 2001, 0});
  field.setFloatTexel(25, 18, {0.5f, -0.5f, 0, 0});
  const TexelImage before = filled(32, 23, {0.25f, 0.5f, 0.75f, 0.125f});
  const TexelImage map = markRejections(field, "mark_rejection/P1", &before);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool kept = (x == 10 && y == 10) || (x == 20 && y == 5) || (x == 5 && y == 15);
      const Texel4 want = kept ? Texel4{0.25f, 0.5f, 0.75f, 0.125f} : Texel4{1, 1, 1, 1};
      ASSERT_EQ(channels(map.floatTexel(x, y)), want) << x << ", " << y;
    }
}

TEST(MarkRejection, SpanFormMatchesReferenceForm) {
  TexelImage field(32, 23, D3DFMT_A16B16G16R16F);
  field.fillRandom(500, -3, 3);
  for (int y = 0; y < 23; y += 3) field.setFloatTexel(7, y, {0, 0, 2000.0f + y % 2, 0});
  EXPECT_TRUE(markRejections(field, "mark_rejection/P0", nullptr, sw::test::ProgramPath::Reference) ==
              markRejections(field));
}

} // namespace
