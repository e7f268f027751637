// full_search passes 1 to 4 on hand-made cost textures: cell sums, smoothing
// with the neighbouring cells, the horizontal tournament and the row minima.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "tests/programs/motion_pass.h"

namespace {

using namespace motion_test;

// One candidate of a cost texture set: texture t, channel n, texel (x, row).
struct Entry {
  int t, n, x, row;
  bool operator<(const Entry& other) const {
    return std::tie(t, n, x, row) < std::tie(other.t, other.n, other.x, other.row);
  }
};
using Entries = std::map<Entry, float>;

// Four cost textures, zero except at `entries`.
std::array<TexelImage, 4> costTextures(int width, int height, const Entries& entries) {
  std::array<TexelImage, 4> textures;
  for (int t = 0; t < 4; ++t) textures[t] = filled(width, height, {0, 0, 0, 0});
  for (const auto& [at, value] : entries) {
    std::array<float, 4> texel = channels(textures[at.t].floatTexel(at.x, at.row));
    texel[at.n] = value;
    textures[at.t].setFloatTexel(at.x, at.row, {texel[0], texel[1], texel[2], texel[3]});
  }
  return textures;
}

// Every channel of every texel is as `expected` says, zero elsewhere.
void expectOnly(const std::array<TexelImage, 4>& textures, const Entries& expected) {
  for (int t = 0; t < 4; ++t)
    for (int row = 0; row < textures[t].height; ++row)
      for (int x = 0; x < textures[t].width; ++x)
        for (int n = 0; n < 4; ++n) {
          const auto found = expected.find({t, n, x, row});
          const float want = found == expected.end() ? 0.0f : found->second;
          ASSERT_EQ(channels(textures[t].floatTexel(x, row))[n], want)
              << "texture " << t << " channel " << n << " texel " << x << ", " << row;
        }
}

// Runs pass `program` from four sources into four targets of the given
// size, texdim from the sources, rangedim as the search leaves it.
std::array<TexelImage, 4> fourToFour(const char* program, const std::array<TexelImage, 4>& sources, int width,
                                     int height) {
  MotionPass pass;
  std::array<Texture, 4> inputs, targets;
  for (int t = 0; t < 4; ++t) {
    inputs[t] = pass.upload(sources[t]);
    targets[t] = pass.target(width, height);
    pass.bind(kInputStages[t], inputs[t].get());
  }
  pass.setSize(fx::reg::texdim, sources[0].width, sources[0].height);
  pass.setVector(fx::reg::rangedim, {1, 16, 1, 0.0625f});
  pass.draw(program, {targets[0].get(), targets[1].get(), targets[2].get(), targets[3].get()});
  return {pass.read(targets[0].get()), pass.read(targets[1].get()), pass.read(targets[2].get()),
          pass.read(targets[3].get())};
}

// ------------------------------------------------------------ cell sums --

// A block's cost at one candidate lands in its cell at the same candidate:
// block (5, 7) is in cell (2, 3); dx = 1 is texture 2, channel 1; dy = -3 is
// row 16 x 3 + 5.
TEST(SumCells, BlockCostLandsInItsCellOnly) {
  const Entries input = {{{2, 1, 5, 16 * 7 + 5}, 7.0f}};
  expectOnly(fourToFour("full_search/P1", costTextures(32, 368, input), 16, 192), {{{2, 1, 2, 16 * 3 + 5}, 7.0f}});
}

TEST(SumCells, FourBlocksOfACellAddUp) {
  // Blocks (6, 8), (7, 8), (6, 9), (7, 9) of cell (3, 4), dx = -8, dy = 0:
  // 1 + 2 + 4 + 8 = 15.
  const Entries input = {{{0, 0, 6, 16 * 8 + 8}, 1.0f},
                         {{0, 0, 7, 16 * 8 + 8}, 2.0f},
                         {{0, 0, 6, 16 * 9 + 8}, 4.0f},
                         {{0, 0, 7, 16 * 9 + 8}, 8.0f}};
  expectOnly(fourToFour("full_search/P1", costTextures(32, 368, input), 16, 192), {{{0, 0, 3, 16 * 4 + 8}, 15.0f}});
}

// Cell row 11 covers block rows 22 and 23; block row 23 lies beyond the 368
// rows and every read of it is row 367, block row 22 at dy = 7.
//   a cost of 7 at block (5, 22), dy = 7 (row 367) reaches cell (2, 11) at
//   every dy through the second block row, and at dy = 7 also through the
//   first: 7 for dy = -8 .. 6, 14 for dy = 7;
//   a cost of 3 at block (4, 22), dy = 0 (row 360) reaches it at dy = 0 only.
TEST(SumCells, LastCellRowRepeatsTheLastSourceRow) {
  const Entries input = {{{3, 2, 5, 367}, 7.0f}, {{3, 2, 4, 360}, 3.0f}};
  Entries expected;
  for (int dy = -8; dy < 8; ++dy) expected[{3, 2, 2, 16 * 11 + dy + 8}] = dy == 7 ? 14.0f : 7.0f;
  expected[{3, 2, 2, 16 * 11 + 8}] += 3.0f;
  expectOnly(fourToFour("full_search/P1", costTextures(32, 368, input), 16, 192), expected);
}

// ------------------------------------------------------------ smoothing --

TEST(SmoothCells, CellCostReachesItsFourEdgeNeighbours) {
  // Cell (5, 5), dy = -5 (row 83), dx = 6 (texture 3, channel 2).
  const Entries input = {{{3, 2, 5, 83}, 9.0f}};
  expectOnly(fourToFour("full_search/P2", costTextures(16, 192, input), 16, 192), {{{3, 2, 5, 83}, 9.0f},
                                                                                   {{3, 2, 4, 83}, 9.0f},
                                                                                   {{3, 2, 6, 83}, 9.0f},
                                                                                   {{3, 2, 5, 67}, 9.0f},
                                                                                   {{3, 2, 5, 99}, 9.0f}});
}

// Clamping works in texture rows and columns. A cost of 9 at cell (0, 0),
// dy = -8 (row 0) is its own left neighbour and, for every dy of cell
// (0, 0), the cell above: 3 x 9 at row 0 (itself, left, above), 9 at rows 1
// to 15 (above), 9 at cell (1, 0) row 0 (left of it) and at cell (0, 1)
// row 16 (above it). The bottom-right corner mirrors it at row 191.
TEST(SmoothCells, BorderTermsAreClampedRows) {
  const Entries input = {{{1, 3, 0, 0}, 9.0f}, {{2, 0, 15, 191}, 5.0f}};
  Entries expected = {{{1, 3, 0, 0}, 27.0f},    {{1, 3, 1, 0}, 9.0f},    {{1, 3, 0, 16}, 9.0f},
                      {{2, 0, 15, 191}, 15.0f}, {{2, 0, 14, 191}, 5.0f}, {{2, 0, 15, 175}, 5.0f}};
  for (int row = 1; row < 16; ++row) expected[{1, 3, 0, row}] = 9.0f;
  for (int row = 176; row < 191; ++row) expected[{2, 0, 15, row}] = 5.0f;
  expectOnly(fourToFour("full_search/P2", costTextures(16, 192, input), 16, 192), expected);
}

// 5 x 16320 = 81600 does not fit a half float; the device stores 65504.
TEST(SmoothCells, SumBeyondTheLargestHalfIsStoredAsIt) {
  std::array<TexelImage, 4> sources;
  for (TexelImage& source : sources) source = filled(16, 192, {16320, 16320, 16320, 16320});
  const std::array<TexelImage, 4> smoothed = fourToFour("full_search/P2", sources, 16, 192);
  for (const TexelImage& target : smoothed)
    for (float value : channels(target.floatTexel(7, 100))) EXPECT_EQ(value, 65504.0f);
}

// ----------------------------------------------------- horizontal choice --

// Smoothed costs of dx = -8 .. 7 given as one row, the same in every texel.
using CostRow = std::array<float, 16>;

std::array<TexelImage, 4> rowTextures(const CostRow& costs) {
  std::array<TexelImage, 4> textures;
  for (int t = 0; t < 4; ++t)
    textures[t] = filled(16, 192, {costs[4 * t], costs[4 * t + 1], costs[4 * t + 2], costs[4 * t + 3]});
  return textures;
}

TexelImage chooseHorizontal(const std::array<TexelImage, 4>& sources) {
  MotionPass pass;
  std::array<Texture, 4> inputs;
  for (int t = 0; t < 4; ++t) {
    inputs[t] = pass.upload(sources[t]);
    pass.bind(kInputStages[t], inputs[t].get());
  }
  const Texture target = pass.target(16, 192);
  pass.setSize(fx::reg::texdim, 16, 192);
  pass.setVector(fx::reg::rangedim, {1, 16, 1, 0.0625f});
  pass.draw("full_search/P3", {target.get()});
  return pass.read(target.get());
}

CostRow costsOf(float others, std::initializer_list<std::pair<int, float>> at) {
  CostRow row;
  row.fill(others);
  for (const auto& [dx, cost] : at) row[dx + 8] = cost;
  return row;
}

// Group winners: v = cost + h(dx), s = v + 32 |dx|. The choice starts at
// the near-right winner, takes the near-left one if s(near right) - s(near
// left) >= 128, then a far winner if its s - s(choice) < 128.
TEST(ChooseHorizontal, TournamentWithItsMargins) {
  struct Case {
    const char* what;
    CostRow costs;
    float dx, s;
  };
  const Case cases[] = {
      // near right dx 0 s = m; near left dx -1 s = m + 48; far right dx 4
      // s = m + 128, not below the margin; far left dx -5 s = m + 176.
      {"all equal", costsOf(500, {}), 0, 500},
      {"zero at no motion", costsOf(1000, {{0, 0}}), 0, 0},
      // near left dx -1: v = 16, s = 48; it needs s(near right) >= 176.
      {"left move, near right at 175", costsOf(1000, {{-1, 0}, {0, 175}}), 0, 175},
      {"left move, near right at 176", costsOf(1000, {{-1, 0}, {0, 176}}), -1, 48},
      // dx 1: v = 0 + 16 against v = cost(0) + 0; a tie keeps dx 0.
      {"right move, dx 0 at 16", costsOf(1000, {{1, 0}, {0, 16}}), 0, 16},
      {"right move, dx 0 at 17", costsOf(1000, {{1, 0}, {0, 17}}), 1, 48},
      // far right dx 4: s = cost + 128 against 100.
      {"far right at 100", costsOf(1000, {{0, 100}, {4, 100}}), 0, 100},
      {"far right at 99", costsOf(1000, {{0, 100}, {4, 99}}), 4, 227},
      // far left dx -8: v = cost + 64, s = v + 256 against 1000.
      {"far left at 808", costsOf(1000, {{-8, 808}}), 0, 1000},
      {"far left at 807", costsOf(1000, {{-8, 807}}), -8, 1127},
      // near left wins (s = 48); far right dx 4 (s = cost + 128) is then
      // measured against the near-left choice, not the near-right one.
      {"far right against near left, 48", costsOf(1000, {{-1, 0}, {4, 48}}), -1, 48},
      {"far right against near left, 47", costsOf(1000, {{-1, 0}, {4, 47}}), 4, 175},
      // dx 4 and 5 tie on v = 100; the earlier channel, dx 4, wins: s = 228.
      {"tie within a group", costsOf(1000, {{4, 100}, {5, 84}}), 4, 228},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TexelImage choice = chooseHorizontal(rowTextures(c.costs));
    for (int y = 0; y < 192; ++y) {
      const float dy = static_cast<float>(y % 16 - 8);
      for (int x = 0; x < 16; x += 5) {
        const std::array<float, 4> texel = channels(choice.floatTexel(x, y));
        ASSERT_EQ(texel, (std::array<float, 4>{c.dx, dy, c.s + 32 * std::fabs(dy), 0})) << x << ", " << y;
      }
    }
  }
}

// ------------------------------------------------------------ row minima --

// (dx, dy, score, 0) rows with scores from a small range, so that equal
// lowest scores are common; channel 2 holds the row, to see which one won.
TEST(ReduceRows, TwoRunsKeepTheEarliestLowestScore) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> score(0, 5);
  const TexelImage rows = image(16, 192, [&](int x, int y) {
    return sw::float4{static_cast<float>(x), static_cast<float>(y), static_cast<float>(score(random)), 0};
  });
  MotionPass pass;
  const Texture stage3 = pass.upload(rows);
  const Texture stage4 = pass.target(16, 48);
  const Texture stage5 = pass.target(16, 12);
  pass.bind(fx::sampler::texPoint, stage3.get());
  pass.setSize(fx::reg::texdim, 16, 192);
  pass.draw("full_search/P4", {stage4.get()});
  pass.bind(fx::sampler::texPoint, stage4.get());
  pass.setSize(fx::reg::texdim, 16, 48);
  pass.draw("full_search/P4", {stage5.get()});
  const TexelImage quarter = pass.read(stage4.get());
  const TexelImage cells = pass.read(stage5.get());

  // The first row of `count` from `first` with the lowest score.
  const auto earliestLowest = [&](int x, int first, int count) {
    int best = first;
    for (int y = first + 1; y < first + count; ++y)
      if (rows.floatTexel(x, y).z < rows.floatTexel(x, best).z) best = y;
    return best;
  };
  for (int x = 0; x < 16; ++x) {
    for (int q = 0; q < 48; ++q) {
      const int best = earliestLowest(x, 4 * q, 4);
      const std::array<float, 4> want = {static_cast<float>(x), static_cast<float>(best), rows.floatTexel(x, best).z,
                                         static_cast<float>(q)};
      ASSERT_EQ(channels(quarter.floatTexel(x, q)), want) << x << ", " << q;
    }
    for (int cy = 0; cy < 12; ++cy) {
      const int best = earliestLowest(x, 16 * cy, 16);
      const std::array<float, 4> want = {static_cast<float>(x), static_cast<float>(best), rows.floatTexel(x, best).z,
                                         static_cast<float>(cy)};
      ASSERT_EQ(channels(cells.floatTexel(x, cy)), want) << x << ", " << cy;
    }
  }
}

// ---------------------------------------------------------- span forms --

// Each reduction's span form against its reference form on random inputs,
// sizes and parameters: every stored half must agree.
TEST(SearchReductions, SpanFormsMatchReferenceForms) {
  struct Case {
    const char* program;
    int targets;
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
    sw::float4 rangedim;
    float low, high; // source values
    D3DFORMAT targetFormat = D3DFMT_A16B16G16R16F;
    float step = 0; // values rounded to multiples of it, so that ties and exact margins are met
  };
  const Case cases[] = {
      {"full_search/P1", 4, 32, 368, 16, 192, {1, 16, 1, 0.0625f}, 0, 4080},
      {"full_search/P1", 3, 31, 101, 7, 53, {1, 6, 1, 1 / 6.0f}, 0, 4080},
      {"full_search/P1", 4, 5, 9, 1, 1, {1, 16, 1, 0.0625f}, -10, 10},
      {"full_search/P2", 4, 16, 192, 16, 192, {1, 16, 1, 0.0625f}, 0, 16320},
      {"full_search/P2", 2, 17, 33, 9, 41, {1, 3, 1, 1 / 3.0f}, 0, 30000},
      {"full_search/P3", 1, 16, 192, 16, 192, {1, 16, 1, 0.0625f}, 0, 2000},
      {"full_search/P3", 1, 13, 7, 29, 23, {1, 5, 1, 0.2f}, 0, 300},
      {"full_search/P4", 1, 16, 192, 16, 48, {1, 16, 1, 0.0625f}, 0, 50},
      {"full_search/P4", 1, 16, 48, 16, 12, {1, 16, 1, 0.0625f}, 0, 50},
      {"full_search/P4", 1, 3, 10, 11, 5, {1, 16, 1, 0.0625f}, 0, 5},
      {"full_search/P2", 4, 16, 192, 16, 192, {1, 16, 1, 0.0625f}, 0, 0.3f, D3DFMT_A8R8G8B8},
      {"full_search/P3", 1, 16, 192, 16, 192, {1, 16, 1, 0.0625f}, 0, 256, D3DFMT_A16B16G16R16F, 16},
      {"full_search/P3", 1, 13, 7, 31, 9, {1, 5, 1, 0.2f}, 0, 160, D3DFMT_A16B16G16R16F, 32},
  };
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " " << c.targetWidth << " x " << c.targetHeight);
    MotionPass pass;
    std::array<Texture, 4> inputs;
    for (int t = 0; t < 4; ++t) {
      TexelImage source(c.sourceWidth, c.sourceHeight, D3DFMT_A16B16G16R16F);
      source.fillRandom(seed++, c.low, c.high);
      if (c.step > 0)
        for (int y = 0; y < source.height; ++y)
          for (int x = 0; x < source.width; ++x) {
            const sw::float4 v = source.floatTexel(x, y);
            const auto round = [&](float value) { return c.step * std::round(value / c.step); };
            source.setFloatTexel(x, y, {round(v.x), round(v.y), round(v.z), round(v.w)});
          }
      inputs[t] = pass.upload(source);
      pass.bind(kInputStages[t], inputs[t].get());
    }
    pass.setSize(fx::reg::texdim, c.sourceWidth, c.sourceHeight);
    pass.setVector(fx::reg::rangedim, c.rangedim);

    std::vector<TexelImage> results[2];
    for (const sw::test::ProgramPath path : {sw::test::ProgramPath::Reference, sw::test::ProgramPath::Fast}) {
      std::vector<Texture> targets;
      std::vector<IDirect3DTexture9*> bound;
      for (int t = 0; t < c.targets; ++t) {
        targets.push_back(pass.target(c.targetWidth, c.targetHeight, c.targetFormat));
        bound.push_back(targets.back().get());
      }
      pass.usePath(path);
      pass.draw(c.program, bound);
      for (const Texture& target : targets)
        results[path == sw::test::ProgramPath::Fast].push_back(pass.read(target.get()));
    }
    for (int t = 0; t < c.targets; ++t) EXPECT_TRUE(results[0][t] == results[1][t]) << "target " << t;
  }
}

// The fast forms' texel indices follow each draw's addressing and size
// parameters, also when a draw on the same thread returns to those of an
// earlier one: smoothing at the edges reads other cells when wrapped than
// when clamped, and another texdim moves every read.
TEST(SearchReductions, SpanFormsFollowTheAddressingAndSizesOfEachDraw) {
  struct Draw {
    D3DTEXTUREADDRESS address;
    float texdimWidth; // of the 16 x 192 sources
  };
  const Draw draws[] = {{D3DTADDRESS_CLAMP, 16}, {D3DTADDRESS_WRAP, 16}, {D3DTADDRESS_CLAMP, 16},
                        {D3DTADDRESS_CLAMP, 12}, {D3DTADDRESS_WRAP, 12}, {D3DTADDRESS_CLAMP, 16}};
  MotionPass pass;
  std::array<Texture, 4> inputs;
  for (int t = 0; t < 4; ++t) {
    TexelImage source(16, 192, D3DFMT_A16B16G16R16F);
    source.fillRandom(700 + t, 0, 4080);
    inputs[t] = pass.upload(source);
  }
  pass.setVector(fx::reg::rangedim, {1, 16, 1, 0.0625f});
  for (const Draw& draw : draws) {
    SCOPED_TRACE(testing::Message() << "address " << draw.address << ", texdim width " << draw.texdimWidth);
    for (int t = 0; t < 4; ++t) pass.bind(kInputStages[t], inputs[t].get(), draw.address);
    pass.setVector(fx::reg::texdim, {draw.texdimWidth, 192, 1 / draw.texdimWidth, 1 / 192.0f});
    TexelImage results[2][4];
    for (const sw::test::ProgramPath path : {sw::test::ProgramPath::Reference, sw::test::ProgramPath::Fast}) {
      std::array<Texture, 4> targets;
      for (Texture& target : targets) target = pass.target(16, 192);
      pass.usePath(path);
      pass.draw("full_search/P2", {targets[0].get(), targets[1].get(), targets[2].get(), targets[3].get()});
      for (int t = 0; t < 4; ++t) results[path == sw::test::ProgramPath::Fast][t] = pass.read(targets[t].get());
    }
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(results[0][t] == results[1][t]) << "target " << t;
  }
}

} // namespace
