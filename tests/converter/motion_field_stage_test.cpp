// The host side of the refinement, the median filtering and the rejection
// marking, and the whole motion-analysis chain, on a converter's textures.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "stages/block_search.h"
#include "stages/median_filter.h"
#include "stages/motion_refinement.h"
#include "stages/rejection_marking.h"
#include "stages/search_reduction.h"
#include "tests/converter/motion_stage.h"

namespace {

using namespace motion_stage;
using sw::test::Op;

using FieldStage = MotionStage;

TexelImage uniformField(sw::float4 texel) {
  return image(32, 23, [&](int, int) { return texel; });
}

// ---------------------------------------------------------- refinement --

// A pan of (2, 0) packed texels with (2, 0) in every search cell: inside,
// the block matches and costs 32 x 2 = 64. Swapped images or a search result
// read with the target's size would not give that.
TEST_F(FieldStage, RefineMotionFieldMeasuresTheSearchVectorsOnThePackedImages) {
  write(converter.prevPackedTex, packedPicture());
  write(converter.curPackedTex, packedPicture(2, 0));
  write(converter.searchStage5Tex, image(16, 12, [](int, int cy) { return sw::float4{2, 0, 0, float(cy)}; }));
  EXPECT_EQ(refineMotionField(converter), D3D_OK);
  const TexelImage field = read(converter.motionFieldTex);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(channels(field.floatTexel(x, y)), (Texel4{2, 0, 64, 0})) << x << ", " << y;
  EXPECT_EQ(parameter("texdim"), sizeOf(64, 45));
  EXPECT_EQ(parameter("rtdim"), sizeOf(16, 12)); // the search result, not the 32 x 23 target
  EXPECT_TRUE(boundAt(0, converter.motionFieldTex));
}

// ------------------------------------------------------- median filter --

// A 3 x 3 square of (3, -2) at (10..12, 10..12) in a zero field, cost x +
// 32 y everywhere. The horizontal and vertical medians keep the square
// (medianTexA after pass 0, medianTexB after pass 1); the falling diagonal
// takes its top-right and bottom-left corners (medianTexA after pass 2);
// the rising diagonal then leaves the four edge centres.
TEST_F(FieldStage, FilterMotionFieldRunsTheFourMediansInOrderThroughTheScratchTextures) {
  const std::set<std::pair<int, int>> square = {{10, 10}, {11, 10}, {12, 10}, {10, 11}, {11, 11},
                                                {12, 11}, {10, 12}, {11, 12}, {12, 12}};
  const std::set<std::pair<int, int>> afterFalling = {{10, 10}, {11, 10}, {10, 11}, {11, 11},
                                                      {12, 11}, {11, 12}, {12, 12}};
  const std::set<std::pair<int, int>> afterRising = {{11, 10}, {10, 11}, {12, 11}, {11, 12}};
  const auto fieldOf = [](const std::set<std::pair<int, int>>& moving) {
    return image(32, 23, [&](int x, int y) {
      const float cost = static_cast<float>(x + 32 * y);
      return moving.count({x, y}) ? sw::float4{3, -2, cost, 0} : sw::float4{0, 0, cost, 0};
    });
  };
  write(converter.motionFieldTex, fieldOf(square));
  EXPECT_EQ(filterMotionField(converter), D3D_OK);
  EXPECT_TRUE(read(converter.medianTexB) == fieldOf(square));
  EXPECT_TRUE(read(converter.medianTexA) == fieldOf(afterFalling));
  EXPECT_TRUE(read(converter.motionFieldTex) == fieldOf(afterRising));
  EXPECT_EQ(parameter("texdim"), sizeOf(32, 23));
  EXPECT_EQ(parameter("rtdim"), sizeOf(32, 23));
  EXPECT_TRUE(boundAt(0, converter.motionFieldTex));
}

TEST_F(FieldStage, FilterMotionFieldBeginsOnceForItsFourPasses) {
  sw::test::clearFaults();
  EXPECT_EQ(filterMotionField(converter), D3D_OK);
  EXPECT_EQ(sw::test::callCount(Op::EffectBegin), 1);
  EXPECT_EQ(sw::test::callCount(Op::EffectBeginPass), 4);
  EXPECT_EQ(sw::test::callCount(Op::DrawPrimitive), 4);
  EXPECT_EQ(sw::test::callCount(Op::EffectEnd), 1);
}

// ---------------------------------------------------------- rejection --

TEST_F(FieldStage, MarkRejectionsJudgesTheFilteredField) {
  TexelImage field = uniformField({1, 0, 100, 0});
  field.setFloatTexel(5, 5, {9, 0, 100, 0});   // strays from its neighbours
  field.setFloatTexel(20, 9, {1, 0, 2001, 0}); // matched badly
  write(converter.motionFieldTex, field);
  EXPECT_EQ(markRejections(converter), D3D_OK);
  const TexelImage map = read(converter.rejectionTex);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 32; ++x) {
      const sw::float4 texel = field.floatTexel(x, y);
      const bool rejected = (x == 5 && y == 5) || (x == 20 && y == 9);
      ASSERT_EQ(channels(map.floatTexel(x, y)), (Texel4{texel.x, texel.y, texel.z, rejected ? 0.0f : 1.0f}))
          << x << ", " << y;
    }
  EXPECT_EQ(parameter("texdim"), sizeOf(32, 23));
}

// ------------------------------------------------------- result codes --

// refineMotionField and filterMotionField report the OR of their effect
// calls and draws; a failing render-target binding is not among them.
// markRejections reports End alone. No stage keeps a surface reference.
TEST_F(FieldStage, ResultCodesAndReferences) {
  struct Case {
    const char* stage;
    HRESULT (*run)(StereoConv&);
    Op op;
    int nth;
    bool reported;
  };
  const Case cases[] = {
      {"refine", refineMotionField, Op::EffectSetTexture, 3, true},
      {"refine", refineMotionField, Op::EffectSetTechnique, 1, true},
      {"refine", refineMotionField, Op::EffectBeginPass, 1, true},
      {"refine", refineMotionField, Op::DrawPrimitive, 1, true},
      {"refine", refineMotionField, Op::EffectEndPass, 1, true},
      {"refine", refineMotionField, Op::EffectEnd, 1, true},
      {"refine", refineMotionField, Op::SetRenderTarget, 1, false},
      {"filter", filterMotionField, Op::EffectSetTexture, 4, true},
      {"filter", filterMotionField, Op::EffectBeginPass, 3, true},
      {"filter", filterMotionField, Op::DrawPrimitive, 2, true},
      {"filter", filterMotionField, Op::EffectEnd, 1, true},
      {"filter", filterMotionField, Op::SetRenderTarget, 2, false},
      {"mark", markRejections, Op::EffectEnd, 1, true},
      {"mark", markRejections, Op::EffectBeginPass, 1, false},
      {"mark", markRejections, Op::DrawPrimitive, 1, false},
      {"mark", markRejections, Op::EffectSetTexture, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stage << ", call " << c.nth << " of op " << static_cast<int>(c.op));
    ASSERT_EQ(c.run(converter), D3D_OK);
    const sw::test::LiveObjects before = sw::test::liveObjects();
    sw::test::failNthCall(c.op, c.nth);
    const HRESULT result = c.run(converter);
    sw::test::clearFaults();
    EXPECT_EQ(FAILED(result), c.reported);
    EXPECT_EQ(sw::test::liveObjects().references, before.references);
  }
}

// ------------------------------------------------------- whole chain --

// The stages in the frame's order on a pan of (2, 0) packed texels: the
// rejection map holds (2, 0) with cost 64, accepted, away from the borders.
TEST_F(FieldStage, WholeChainFollowsAPan) {
  write(converter.prevPackedTex, packedPicture());
  write(converter.curPackedTex, packedPicture(2, 0));
  HRESULT result = searchBlocks(converter);
  result |= sumCells(converter);
  result |= smoothCells(converter);
  result |= chooseHorizontal(converter);
  result |= reduceRows(converter, converter.searchStage3Tex, converter.searchStage4Tex);
  result |= reduceRows(converter, converter.searchStage4Tex, converter.searchStage5Tex);
  result |= refineMotionField(converter);
  result |= filterMotionField(converter);
  result |= markRejections(converter);
  EXPECT_EQ(result, D3D_OK);
  const TexelImage map = read(converter.rejectionTex);
  for (int y = 2; y < 21; ++y)
    for (int x = 2; x < 28; ++x) ASSERT_EQ(channels(map.floatTexel(x, y)), (Texel4{2, 0, 64, 1})) << x << ", " << y;
}

} // namespace
