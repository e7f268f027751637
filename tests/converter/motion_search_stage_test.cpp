// The host side of the block search and its reductions: targets, size
// parameters, inputs, result codes and references, on a converter's own
// textures.
#include <gtest/gtest.h>

#include "stages/block_search.h"
#include "stages/search_reduction.h"
#include "tests/converter/motion_stage.h"

namespace {

using namespace motion_stage;
using sw::test::Op;

using SearchStage = MotionStage;

HRESULT firstReduceRows(StereoConv& c) { return reduceRows(c, c.searchStage3Tex, c.searchStage4Tex); }
HRESULT secondReduceRows(StereoConv& c) { return reduceRows(c, c.searchStage4Tex, c.searchStage5Tex); }

HRESULT searchAndReduce(StereoConv& c) {
  HRESULT result = searchBlocks(c);
  for (auto stage : {sumCells, smoothCells, chooseHorizontal, firstReduceRows, secondReduceRows}) result |= stage(c);
  return result;
}

// The current image is the previous one moved by (5, -2): every block whose
// reads stay inside matches there and only there, so the zero cost shows
// which target got which candidates and that tex0 is the previous image
// (swapped, the match would be at (-5, 2)).
TEST_F(SearchStage, SearchBlocksFillsTheFourCostTargetsFromPrevToCur) {
  write(converter.prevPackedTex, packedPicture());
  write(converter.curPackedTex, packedPicture(5, -2));
  EXPECT_EQ(searchBlocks(converter), D3D_OK);
  TexelImage costs[4];
  for (int t = 0; t < 4; ++t) costs[t] = read(converter.searchStage0Tex[t]);
  for (int by = 1; by < 21; ++by)
    for (int bx = 0; bx < 29; ++bx)
      for (int dy = -8; dy < 8; ++dy)
        for (int slot = 0; slot < 16; ++slot) {
          const float cost = channels(costs[slot / 4].floatTexel(bx, 16 * by + dy + 8))[slot % 4];
          if (slot == 13 && dy == -2) {
            ASSERT_EQ(cost, 0.0f) << bx << ", " << by;
          } else {
            ASSERT_GT(cost, 0.0f) << bx << ", " << by << " dx " << slot - 8 << " dy " << dy;
          }
        }
}

TEST_F(SearchStage, SearchBlocksLeavesItsParametersAndUnbindsTargets1To3) {
  EXPECT_EQ(searchBlocks(converter), D3D_OK);
  EXPECT_EQ(parameter("texdim"), sizeOf(64, 45));
  EXPECT_EQ(parameter("rangedim"), (Texel4{1, 16, 1, 0.0625f}));
  EXPECT_TRUE(boundAt(0, converter.searchStage0Tex[0]));
  for (DWORD t = 1; t < 4; ++t) EXPECT_TRUE(boundAt(t, nullptr)) << t;
}

// A pan of two packed texels to the right: inside, the smoothed cost is 0 at
// (2, 0) and its score h(2) + 32 x 2 = 96; every reduction keeps it.
TEST_F(SearchStage, ReductionsLeaveOneDisplacementPerCell) {
  write(converter.prevPackedTex, packedPicture());
  write(converter.curPackedTex, packedPicture(2, 0));
  EXPECT_EQ(searchAndReduce(converter), D3D_OK);
  const TexelImage cells = read(converter.searchStage5Tex);
  for (int cy = 1; cy < 10; ++cy)
    for (int cx = 1; cx < 14; ++cx)
      EXPECT_EQ(channels(cells.floatTexel(cx, cy)), (Texel4{2, 0, 96, static_cast<float>(cy)})) << cx << ", " << cy;
  EXPECT_EQ(parameter("texdim"), sizeOf(16, 48));
  EXPECT_EQ(parameter("rangedim"), (Texel4{1, 16, 1, 0.0625f}));
  EXPECT_TRUE(boundAt(0, converter.searchStage5Tex));
}

// What each stage leaves bound and in texdim.
TEST_F(SearchStage, EachReductionBindsItsTargetsAndSizeFromItsFirstSource) {
  struct Case {
    const char* stage;
    HRESULT (*run)(StereoConv&);
    IDirect3DTexture9* target0;
    Texel4 texdim;
  };
  ASSERT_EQ(searchBlocks(converter), D3D_OK);
  const Case cases[] = {
      {"sumCells", sumCells, converter.searchStage1Tex[0], sizeOf(32, 368)},
      {"smoothCells", smoothCells, converter.searchStage2Tex[0], sizeOf(16, 192)},
      {"chooseHorizontal", chooseHorizontal, converter.searchStage3Tex, sizeOf(16, 192)},
      {"reduceRows, first", firstReduceRows, converter.searchStage4Tex, sizeOf(16, 192)},
      {"reduceRows, second", secondReduceRows, converter.searchStage5Tex, sizeOf(16, 48)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    EXPECT_EQ(c.run(converter), D3D_OK);
    EXPECT_EQ(parameter("texdim"), c.texdim);
    EXPECT_TRUE(boundAt(0, c.target0));
    for (DWORD t = 1; t < 4; ++t) EXPECT_TRUE(boundAt(t, nullptr)) << t;
  }
}

// The four-target stages write each target from its own source: sumCells
// from costs that differ per texture (texture t holds t + 1 everywhere) gives
// 4 (t + 1) in target t, and smoothCells five times that.
TEST_F(SearchStage, FourTargetStagesKeepTargetsApart) {
  for (int t = 0; t < 4; ++t) {
    const float value = static_cast<float>(t + 1);
    write(converter.searchStage0Tex[t], image(32, 368, [&](int, int) {
            return sw::float4{value, value, value, value};
          }));
  }
  ASSERT_EQ(sumCells(converter), D3D_OK);
  ASSERT_EQ(smoothCells(converter), D3D_OK);
  for (int t = 0; t < 4; ++t) {
    const float cell = 4.0f * static_cast<float>(t + 1);
    EXPECT_EQ(channels(read(converter.searchStage1Tex[t]).floatTexel(7, 100)), (Texel4{cell, cell, cell, cell}));
    EXPECT_EQ(channels(read(converter.searchStage2Tex[t]).floatTexel(7, 100)),
              (Texel4{5 * cell, 5 * cell, 5 * cell, 5 * cell}));
  }
}

// Only End's result is reported; the other calls may fail unnoticed, and a
// stage's surface references are all given back.
TEST_F(SearchStage, StagesReportEndAndReleaseTheirSurfaces) {
  const struct {
    const char* stage;
    HRESULT (*run)(StereoConv&);
  } stages[] = {{"searchBlocks", searchBlocks},         {"sumCells", sumCells},
                {"smoothCells", smoothCells},           {"chooseHorizontal", chooseHorizontal},
                {"reduceRows, first", firstReduceRows}, {"reduceRows, second", secondReduceRows}};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.stage);
    ASSERT_EQ(stage.run(converter), D3D_OK); // binds what the stage binds
    const sw::test::LiveObjects before = sw::test::liveObjects();
    EXPECT_EQ(stage.run(converter), D3D_OK);
    EXPECT_EQ(sw::test::liveObjects().references, before.references);

    for (const Op op : {Op::EffectBeginPass, Op::DrawPrimitive, Op::EffectEndPass, Op::SetRenderTarget,
                        Op::EffectSetTexture, Op::EffectSetTechnique}) {
      sw::test::failNthCall(op, 1);
      EXPECT_EQ(stage.run(converter), D3D_OK) << static_cast<int>(op);
      sw::test::clearFaults();
    }
    sw::test::failNthCall(Op::EffectEnd, 1);
    EXPECT_TRUE(FAILED(stage.run(converter)));
    sw::test::clearFaults();
    EXPECT_EQ(sw::test::liveObjects().references, before.references);
  }
}

} // namespace
