// synthesizeViews on a converter's resource set: where view B comes from,
// the low-strength rule, and what each failing Begin or BeginPass leaves.
#include <gtest/gtest.h>

#include <memory>

#include "converter/StereoConv.h"
#include "platform/test_hooks.h"
#include "stages/view_synthesis.h"
#include "tests/support/pass_runner.h"
#include "tests/support/textures.h"

namespace {

using sw::test::Op;

test::TexelImage uniform(int width, int height, std::uint8_t level) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setByteTexel(x, y, {level, level, level, 255});
  return image;
}

test::TexelImage randomFrame(int width, int height, std::uint32_t seed) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  image.fillRandom(seed);
  return test::withOpaqueAlpha(image);
}

class SynthesisStage : public ::testing::Test {
 protected:
  void TearDown() override {
    sw::test::clearFaults();
    scene.reset();
    converter.reset();
  }

  // A converter whose frame reached the synthesis: the geometry of this
  // depth set and a dilation of 8 in gFlatDilation, as the driver leaves them.
  // Side by side shows every channel of both views.
  void build(unsigned depthPercent, int inWidth, int inHeight, int outWidth, int outHeight, int outputMode = 4) {
    sw::test::clearFaults();
    scene.reset(); // the scene of an earlier build ends on its own device
    converter = std::make_unique<StereoConv>(outputMode, 0, depthPercent);
    ASSERT_TRUE(converter->initResources(inWidth, inHeight, outWidth, outHeight));
    scene = std::make_unique<test::QuadScene>(converter->device, converter->fullScreenQuad);
  }

  void setFrames(const test::TexelImage& previous, const test::TexelImage& current) {
    test::writeTexture(converter->device, converter->prevFrameTex, previous);
    test::writeTexture(converter->device, converter->curFrameTex, current);
  }

  void synthesize() {
    converter->updateGeometry();
    converter->flatDilation = 8.0f;
    converter->effect->SetFloat("gFlatDilation", converter->flatDilation);
    IDirect3DTexture9* viewBSource = converter->sameFrameViews ? converter->curFrameTex : converter->prevFrameTex;
    synthesizeViews(*converter, viewBSource, converter->curFrameTex, converter->viewTexA, converter->viewTexB);
  }

  test::TexelImage read(IDirect3DTexture9* texture) const { return test::readTexture(converter->device, texture); }

  std::unique_ptr<StereoConv> converter;
  std::unique_ptr<test::QuadScene> scene;
};

// Previous frame black, current frame white: uniform pictures survive the
// crop, so each view shows which frame it came from.
struct SourceCase {
  unsigned depthPercent;
  bool sameFrameViews;
  std::uint8_t viewB;
  float dilation; // flatDilation and gFlatDilation after the stage
};

const SourceCase kSourceCases[] = {
    {0, false, 255, 0.0f},         // strength 0: D = 8 * 0
    {5, false, 255, 0.4f},         // strength 0.05 < 0.06: D = 8 * 0.05, view B from the current frame
    {6, false, 0, 8.0f},           // strength 0.06 is not below 0.06: the previous frame feeds view B
    {6, true, 255, 8.0f},          // the statistics chose the current frame
    {100, false, 0, 8.0f},
};

TEST_F(SynthesisStage, ViewBFollowsTheLowStrengthRuleAndTheStatistics) {
  for (const SourceCase& c : kSourceCases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.depthPercent << ", sameFrameViews " << c.sameFrameViews);
    build(c.depthPercent, 24, 16, 24, 16);
    setFrames(uniform(24, 16, 0), uniform(24, 16, 255));
    converter->sameFrameViews = c.sameFrameViews;
    synthesize();
    EXPECT_EQ(read(converter->viewTexB), uniform(24, 16, c.viewB));
    EXPECT_EQ(read(converter->viewTexA), uniform(24, 16, 255));
    EXPECT_EQ(converter->flatDilation, c.dilation);
    float parameter = -1.0f;
    ASSERT_EQ(converter->effect->GetFloat("gFlatDilation", &parameter), D3D_OK);
    EXPECT_EQ(parameter, c.dilation);
  }
}

TEST_F(SynthesisStage, AtDepthZeroBothViewsAreThePlainCurrentFrame) {
  // No dilation, no shear and a crop of the whole frame: view A equals view
  // B, a copy of the frame at equal sizes and the same rescale otherwise.
  struct Sizes {
    int inWidth, inHeight, outWidth, outHeight;
  };
  for (const Sizes& s : {Sizes{24, 16, 24, 16}, Sizes{24, 16, 37, 21}}) {
    SCOPED_TRACE(::testing::Message() << s.outWidth << "x" << s.outHeight);
    build(0, s.inWidth, s.inHeight, s.outWidth, s.outHeight);
    const test::TexelImage current = randomFrame(s.inWidth, s.inHeight, 8);
    setFrames(randomFrame(s.inWidth, s.inHeight, 9), current);
    converter->sameFrameViews = false;
    synthesize();
    const test::TexelImage viewA = read(converter->viewTexA);
    EXPECT_EQ(read(converter->viewTexB), viewA);
    if (s.inWidth == s.outWidth) {
      EXPECT_EQ(viewA, current);
    }
  }
}

// Frame 1 synthesised cleanly, then frame 2 with one step failing. A skipped
// step leaves its target: the scratch texture then still holds what the
// step before it left there, which the next crop passes on.
enum class View { FromFrame2, OldViewA, OldViewB, PlainOfFrame2Cropped, WarpedOfFrame1Cropped };

struct StepFault {
  const char* name;
  Op op;
  int nth;
  View viewA, viewB;
  int ends; // End calls: a failing Begin skips End, a failing BeginPass does not
};

const StepFault kStepFaults[] = {
    {"plain view Begin", Op::EffectBegin, 1, View::FromFrame2, View::WarpedOfFrame1Cropped, 3},
    {"crop of view B Begin", Op::EffectBegin, 2, View::FromFrame2, View::OldViewB, 3},
    {"warped view Begin", Op::EffectBegin, 3, View::PlainOfFrame2Cropped, View::FromFrame2, 3},
    {"crop of view A Begin", Op::EffectBegin, 4, View::OldViewA, View::FromFrame2, 3},
    {"plain view BeginPass", Op::EffectBeginPass, 1, View::FromFrame2, View::WarpedOfFrame1Cropped, 4},
    {"crop of view B BeginPass", Op::EffectBeginPass, 2, View::FromFrame2, View::OldViewB, 4},
    {"warped view BeginPass", Op::EffectBeginPass, 3, View::PlainOfFrame2Cropped, View::FromFrame2, 4},
    {"crop of view A BeginPass", Op::EffectBeginPass, 4, View::OldViewA, View::FromFrame2, 4},
};

TEST_F(SynthesisStage, AFailingStepLeavesItsTargetAndTheOthersRun) {
  build(100, 24, 16, 24, 16);
  const test::TexelImage frame1 = randomFrame(24, 16, 10);
  const test::TexelImage frame2 = randomFrame(24, 16, 11);
  setFrames(frame2, frame2);
  synthesize();
  const test::TexelImage viewA2 = read(converter->viewTexA);
  const test::TexelImage viewB2 = read(converter->viewTexB);
  setFrames(frame1, frame1);
  synthesize();
  const test::TexelImage viewA1 = read(converter->viewTexA);
  const test::TexelImage viewB1 = read(converter->viewTexB);
  ASSERT_NE(viewA1, viewB1); // the warp shows at depth 100

  for (const StepFault& c : kStepFaults) {
    SCOPED_TRACE(c.name);
    setFrames(frame1, frame1);
    synthesize();
    setFrames(frame2, frame2);
    sw::test::clearFaults();
    sw::test::failNthCall(c.op, c.nth);
    synthesize();
    EXPECT_EQ(sw::test::callCount(Op::EffectEnd), c.ends);
    sw::test::clearFaults();

    auto expected = [&](View view, const test::TexelImage& fromFrame2) {
      switch (view) {
        case View::FromFrame2: return fromFrame2;
        case View::OldViewA: return viewA1;
        case View::OldViewB: return viewB1;
        case View::PlainOfFrame2Cropped: return viewB2;  // the crop is the same for both views
        case View::WarpedOfFrame1Cropped: return viewA1;
      }
      return test::TexelImage{};
    };
    EXPECT_EQ(read(converter->viewTexA), expected(c.viewA, viewA2));
    EXPECT_EQ(read(converter->viewTexB), expected(c.viewB, viewB2));
  }
}

// A red/cyan picture shows the red of view A and the green and blue of view
// B: those channels are the side-by-side views', over two frames, so that
// the second frame's passes write into textures the first one filled, and
// the device stores every channel again afterwards.
TEST_F(SynthesisStage, ARedCyanFrameStoresTheChannelsEachViewShows) {
  struct Sizes {
    int inWidth, inHeight, outWidth, outHeight;
  };
  for (const Sizes& s : {Sizes{24, 16, 24, 16}, Sizes{24, 16, 37, 21}}) {
    for (const int outputMode : {0, 2}) {
      SCOPED_TRACE(::testing::Message() << s.outWidth << "x" << s.outHeight << ", output mode " << outputMode);
      test::TexelImage whole[2][2], shown[2][2]; // [frame][view A, view B]
      for (const bool redCyan : {false, true}) {
        build(100, s.inWidth, s.inHeight, s.outWidth, s.outHeight, redCyan ? outputMode : 4);
        for (int frame = 0; frame < 2; ++frame) {
          setFrames(randomFrame(s.inWidth, s.inHeight, 20 + frame), randomFrame(s.inWidth, s.inHeight, 30 + frame));
          synthesize();
          test::TexelImage(&views)[2] = redCyan ? shown[frame] : whole[frame];
          views[0] = read(converter->viewTexA);
          views[1] = read(converter->viewTexB);
        }
      }
      DWORD mask = 0;
      converter->device->GetRenderState(D3DRS_COLORWRITEENABLE, &mask);
      EXPECT_EQ(mask, 0xfu);
      for (int frame = 0; frame < 2; ++frame)
        for (int y = 0; y < s.outHeight; ++y)
          for (int x = 0; x < s.outWidth; ++x) {
            const test::Bgra a = shown[frame][0].byteTexel(x, y), b = shown[frame][1].byteTexel(x, y);
            const test::Bgra wholeA = whole[frame][0].byteTexel(x, y), wholeB = whole[frame][1].byteTexel(x, y);
            ASSERT_EQ(a[2], wholeA[2]) << "frame " << frame << ", view A at " << x << ", " << y;
            ASSERT_EQ(b[0], wholeB[0]) << "frame " << frame << ", view B at " << x << ", " << y;
            ASSERT_EQ(b[1], wholeB[1]) << "frame " << frame << ", view B at " << x << ", " << y;
          }
    }
  }
}

TEST_F(SynthesisStage, ReleasesEverySurfaceItTakes) {
  build(100, 24, 16, 24, 16);
  setFrames(randomFrame(24, 16, 12), randomFrame(24, 16, 13));
  synthesize();
  const sw::test::LiveObjects afterFirst = sw::test::liveObjects();
  synthesize();
  const sw::test::LiveObjects afterSecond = sw::test::liveObjects();
  EXPECT_EQ(afterSecond.objects, afterFirst.objects);
  EXPECT_EQ(afterSecond.references, afterFirst.references);
}

} // namespace
