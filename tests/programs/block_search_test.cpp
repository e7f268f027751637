// full_search pass 0: the match cost of every block of 2 x 2 packed texels
// for every candidate displacement, in the band layout of the four targets.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "tests/programs/motion_pass.h"

namespace {

using namespace motion_test;

constexpr int kBlockColumns = 32;
constexpr int kBlockRows = 23;

// The four cost targets as read back: cost of (dx, dy) for block (bx, by) at
// row 16 by + dy + 8 of target t, channel n, with 4t + n = dx + 8.
struct SearchCosts {
  std::array<TexelImage, 4> targets;

  float at(int bx, int by, int dx, int dy) const {
    const int slot = dx + 8;
    return channels(targets[slot / 4].floatTexel(bx, 16 * by + dy + 8))[slot % 4];
  }
};

SearchCosts search(const TexelImage& prev, const TexelImage& cur) {
  MotionPass pass;
  const Texture prevTexture = pass.upload(prev);
  const Texture curTexture = pass.upload(cur);
  const Texture targets[4] = {pass.target(32, 368), pass.target(32, 368), pass.target(32, 368), pass.target(32, 368)};
  pass.setSize(fx::reg::texdim, 64, 45);
  pass.setVector(fx::reg::rangedim, {1, 16, 1, 0.0625f});
  pass.bind(fx::sampler::texPoint, prevTexture.get());
  pass.bind(fx::sampler::texPoint1, curTexture.get());
  pass.draw("full_search/P0", {targets[0].get(), targets[1].get(), targets[2].get(), targets[3].get()});
  return {{pass.read(targets[0].get()), pass.read(targets[1].get()), pass.read(targets[2].get()),
           pass.read(targets[3].get())}};
}

// Rows of uniform texels: every channel of row y is rowValue(y).
TexelImage rows(const std::function<float(int)>& rowValue) {
  return image(64, 45, [&](int, int y) { return sw::float4{rowValue(y), rowValue(y), rowValue(y), rowValue(y)}; });
}
TexelImage columns(const std::function<float(int)>& columnValue) {
  return image(64, 45, [&](int x, int) {
    return sw::float4{columnValue(x), columnValue(x), columnValue(x), columnValue(x)};
  });
}

TEST(BlockSearch, IdenticalImagesCostNothingAtZeroDisplacement) {
  const TexelImage picture = packedPicture();
  const SearchCosts costs = search(picture, picture);
  for (int by = 0; by < kBlockRows; ++by)
    for (int bx = 0; bx < kBlockColumns; ++bx) EXPECT_EQ(costs.at(bx, by, 0, 0), 0.0f) << bx << ", " << by;
}

// The current image is the previous one moved by (dx, dy) packed texels.
// Every block whose reads all lie inside both images matches exactly at that
// candidate and nowhere else, which also pins down where each candidate is
// stored.
TEST(BlockSearch, MovedImageMatchesOnlyAtItsDisplacement) {
  struct Move {
    int dx, dy;
  };
  for (const Move move : {Move{1, 0}, Move{3, -2}, Move{-8, 7}, Move{7, -8}, Move{-5, -1}}) {
    SCOPED_TRACE(testing::Message() << "move " << move.dx << ", " << move.dy);
    const SearchCosts costs = search(packedPicture(), packedPicture(move.dx, move.dy));
    int blocksInside = 0;
    for (int by = 0; by < kBlockRows; ++by)
      for (int bx = 0; bx < kBlockColumns; ++bx) {
        const bool inside = 2 * bx + move.dx >= 0 && 2 * bx + 1 + move.dx <= 63 && 2 * by + move.dy >= 0 &&
                            2 * by + 1 + move.dy <= 44 && 2 * by + 1 <= 44;
        if (!inside) continue;
        ++blocksInside;
        for (int dy = -8; dy < 8; ++dy)
          for (int dx = -8; dx < 8; ++dx) {
            const float cost = costs.at(bx, by, dx, dy);
            if (dx == move.dx && dy == move.dy) {
              EXPECT_EQ(cost, 0.0f) << "block " << bx << ", " << by;
            } else {
              EXPECT_GT(cost, 0.0f) << "block " << bx << ", " << by << " candidate " << dx << ", " << dy;
            }
          }
      }
    EXPECT_GT(blocksInside, 300);
  }
}

// Sixteen analysis pixels at 1.0 against 0.0: 255 x 16 = 4080 for every
// candidate (a half float holds 4080 exactly).
TEST(BlockSearch, FullRangeDifferenceCosts4080) {
  const SearchCosts costs = search(filled(64, 45, {1, 1, 1, 1}), filled(64, 45, {0, 0, 0, 0}));
  for (int by = 0; by < kBlockRows; ++by)
    for (int bx = 0; bx < kBlockColumns; ++bx)
      for (int dy = -8; dy < 8; ++dy)
        for (int dx = -8; dx < 8; ++dx) ASSERT_EQ(costs.at(bx, by, dx, dy), 4080.0f);
}

// Costs are stored as the nearest half, and those past the largest half as
// it, never as infinity. Sixteen pixels at v against 0:
//   v = 16.046875: 16 v = 256.75, x 255 = 65471.25; halves there lie 32
//                  apart (65440, 65472, 65504): stored 65472
//   v = 20:        16 v x 255 = 81600: stored 65504
TEST(BlockSearch, CostsRoundToHalvesAndSaturateAtTheLargest) {
  struct Case {
    float value, stored;
  };
  for (const Case c : {Case{16.046875f, 65472.0f}, Case{20.0f, 65504.0f}}) {
    const SearchCosts costs = search(filled(64, 45, {c.value, c.value, c.value, c.value}), filled(64, 45, {0, 0, 0, 0}));
    for (int by = 0; by < kBlockRows; ++by)
      for (int bx = 0; bx < kBlockColumns; ++bx)
        for (int dy = -8; dy < 8; ++dy)
          for (int dx = -8; dx < 8; ++dx) ASSERT_EQ(costs.at(bx, by, dx, dy), c.stored) << c.value;
  }
}

// Block row 22 covers packed rows 44 and 45; row 45 is read as row 44, in
// the previous image and, row by row, in the current one.
// prev: row 44 = 0.5, other rows 0.25. cur: row 43 = 0.5, row 44 = 0.75,
// rows up to 42 = 0. One row of a block is 2 texels x 4 channels = 8 pixels.
//   dy = 0:  cur rows 44, 45 -> 44, 44: 8 x 0.25 + 8 x 0.25 = 4 -> 1020
//   dy = -1: cur rows 43, 44: 8 x 0 + 8 x 0.25 = 2 -> 510
//   dy = 7:  cur rows 51, 52 -> 44, 44: 4 -> 1020
//   dy = -8: cur rows 36, 37 (0): 8 x 0.5 + 8 x 0.5 = 8 -> 2040
TEST(BlockSearch, BottomBlockRowReadsRow44Twice) {
  const TexelImage prev = rows([](int y) { return y == 44 ? 0.5f : 0.25f; });
  const TexelImage cur = rows([](int y) { return y == 44 ? 0.75f : y == 43 ? 0.5f : 0.0f; });
  const SearchCosts costs = search(prev, cur);
  struct Case {
    int dy;
    float cost;
  };
  for (const Case c : {Case{0, 1020}, Case{-1, 510}, Case{7, 1020}, Case{-8, 2040}})
    for (int bx = 0; bx < kBlockColumns; ++bx)
      for (int dx = -8; dx < 8; ++dx) ASSERT_EQ(costs.at(bx, 22, dx, c.dy), c.cost) << bx << " dy " << c.dy;
}

// Every displaced column is clamped on its own, not the block as a whole.
// prev: every column 0.5. cur: columns 0 and 63 = 0.5, columns 1 and 62 =
// 0.25, the others 0. One column of a block is 2 texels x 4 channels = 8.
//   block 0, dx = -8 .. -1: columns -8 .. 0 all read column 0: cost 0
//   block 0, dx = 0:  columns 0, 1: 8 x 0 + 8 x 0.25 = 2 -> 510
//   block 0, dx = 1:  columns 1, 2: 8 x 0.25 + 8 x 0.5 = 6 -> 1530
//   block 31, dx = 1 .. 7: columns 63 .. 70 all read column 63: cost 0
//   block 31, dx = 0: columns 62, 63: 510
//   block 31, dx = -1: columns 61, 62: 8 x 0.5 + 8 x 0.25 = 6 -> 1530
TEST(BlockSearch, DisplacedColumnsAreClampedOneByOne) {
  const TexelImage prev = filled(64, 45, {0.5f, 0.5f, 0.5f, 0.5f});
  const TexelImage cur = columns([](int x) { return x == 0 || x == 63 ? 0.5f : x == 1 || x == 62 ? 0.25f : 0.0f; });
  const SearchCosts costs = search(prev, cur);
  for (int by = 0; by < kBlockRows; ++by)
    for (int dy = -8; dy < 8; ++dy) {
      for (int dx = -8; dx < 0; ++dx) ASSERT_EQ(costs.at(0, by, dx, dy), 0.0f) << by << " dx " << dx;
      ASSERT_EQ(costs.at(0, by, 0, dy), 510.0f);
      ASSERT_EQ(costs.at(0, by, 1, dy), 1530.0f);
      for (int dx = 1; dx < 8; ++dx) ASSERT_EQ(costs.at(31, by, dx, dy), 0.0f) << by << " dx " << dx;
      ASSERT_EQ(costs.at(31, by, 0, dy), 510.0f);
      ASSERT_EQ(costs.at(31, by, -1, dy), 1530.0f);
    }
}

// The span form against the reference form on random images, sizes and
// parameters: every stored half must agree.
TEST(BlockSearch, SpanFormMatchesReferenceForm) {
  struct Case {
    int prevWidth, prevHeight, curWidth, curHeight;
    int targetWidth, targetHeight, targetCount;
    sw::float4 texdim, rangedim;
    D3DTEXTUREADDRESS address;
    bool curBound;
    D3DFORMAT targetFormat = D3DFMT_A16B16G16R16F;
  };
  const sw::float4 standardTexdim{64, 45, 1 / 64.0f, 1 / 45.0f};
  const sw::float4 standardRange{1, 16, 1, 0.0625f};
  std::vector<Case> cases = {
      {64, 45, 64, 45, 32, 368, 4, standardTexdim, standardRange, D3DTADDRESS_CLAMP, true},
      {64, 45, 64, 45, 1, 1, 4, standardTexdim, standardRange, D3DTADDRESS_CLAMP, true},
      {64, 45, 64, 45, 33, 37, 3, standardTexdim, {1, 8, 1, 0.125f}, D3DTADDRESS_CLAMP, true},
      {7, 5, 64, 45, 5, 21, 1, {7, 5, 1 / 7.0f, 1 / 5.0f}, standardRange, D3DTADDRESS_WRAP, true},
      {1, 1, 3, 2, 9, 40, 4, {3, 1, 1 / 3.0f, 0.7f}, {1, 5, 1, 0.2f}, D3DTADDRESS_CLAMP, true},
      {64, 45, 64, 45, 17, 33, 4, standardTexdim, standardRange, D3DTADDRESS_CLAMP, false},
      {64, 45, 64, 45, 32, 368, 4, standardTexdim, standardRange, D3DTADDRESS_CLAMP, true, D3DFMT_A8R8G8B8},
  };
  std::mt19937 random(20240611);
  for (int i = 0; i < 4; ++i) {
    const auto size = [&](int most) { return std::uniform_int_distribution<int>(1, most)(random); };
    const float w = static_cast<float>(size(80)), h = static_cast<float>(size(60));
    const sw::float4 texdim{w, h, 1 / w, 1 / h};
    // Braced initialisation draws the sizes in order.
    const Case randomCase{size(80), size(60), size(80), size(60), size(40), size(70), size(4),
                          texdim,   standardRange, D3DTADDRESS_CLAMP, true};
    cases.push_back(randomCase);
  }

  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.targetWidth << " x " << c.targetHeight << ", prev " << c.prevWidth
                                    << " x " << c.prevHeight);
    MotionPass pass;
    TexelImage prev(c.prevWidth, c.prevHeight, D3DFMT_A16B16G16R16F);
    TexelImage cur(c.curWidth, c.curHeight, D3DFMT_A16B16G16R16F);
    prev.fillRandom(seed++);
    cur.fillRandom(seed++);
    const Texture prevTexture = pass.upload(prev);
    const Texture curTexture = pass.upload(cur);
    pass.setVector(fx::reg::texdim, c.texdim);
    pass.setVector(fx::reg::rangedim, c.rangedim);
    pass.bind(fx::sampler::texPoint, prevTexture.get(), c.address);
    pass.bind(fx::sampler::texPoint1, c.curBound ? curTexture.get() : nullptr, c.address);

    // Fresh targets for each form, so neither can inherit the other's texels.
    std::vector<TexelImage> results[2];
    for (const sw::test::ProgramPath path : {sw::test::ProgramPath::Reference, sw::test::ProgramPath::Fast}) {
      std::vector<Texture> targets;
      std::vector<IDirect3DTexture9*> bound;
      for (int t = 0; t < c.targetCount; ++t) {
        targets.push_back(pass.target(c.targetWidth, c.targetHeight, c.targetFormat));
        bound.push_back(targets.back().get());
      }
      pass.usePath(path);
      pass.draw("full_search/P0", bound);
      for (const Texture& target : targets)
        results[path == sw::test::ProgramPath::Fast].push_back(pass.read(target.get()));
    }
    for (int t = 0; t < c.targetCount; ++t) EXPECT_TRUE(results[0][t] == results[1][t]) << "target " << t;
  }
}

} // namespace
