// composeRedCyan and composeSideBySide on a converter's resource set: the
// bindings of each output mode and what a failing Begin or BeginPass leaves.
#include <gtest/gtest.h>

#include <memory>

#include "converter/StereoConv.h"
#include "platform/test_hooks.h"
#include "stages/composition.h"
#include "tests/support/pass_runner.h"
#include "tests/support/textures.h"

namespace {

using sw::test::Op;

// The even width splits into two halves of 8 columns for the side-by-side picture.
constexpr int kWidth = 16;
constexpr int kHeight = 6;

test::TexelImage randomView(std::uint32_t seed) {
  test::TexelImage image(kWidth, kHeight, D3DFMT_A8R8G8B8);
  image.fillRandom(seed);
  return image;
}

test::TexelImage uniform(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  test::TexelImage image(kWidth, kHeight, D3DFMT_A8R8G8B8);
  // Texels are stored blue first, so uniform(10, 20, 30) writes {30, 20, 10, 255}.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.setByteTexel(x, y, {blue, green, red, 255});
  return image;
}

// Builds a converter's resources at equal input and output size and fills the view textures
// directly, so composition runs without the stages before it.
class CompositionStage : public ::testing::Test {
 protected:
  void SetUp() override {
    sw::test::clearFaults();
    converter = std::make_unique<StereoConv>(4, 0, 100);
    ASSERT_TRUE(converter->initResources(kWidth, kHeight, kWidth, kHeight));
    scene = std::make_unique<test::QuadScene>(converter->device, converter->fullScreenQuad);
  }
  // Runs even when an assertion ends a test early, so an armed fault cannot reach the next test.
  void TearDown() override { sw::test::clearFaults(); }

  void setViews(const test::TexelImage& a, const test::TexelImage& b) {
    test::writeTexture(converter->device, converter->viewTexA, a);
    test::writeTexture(converter->device, converter->viewTexB, b);
  }
  test::TexelImage composed() const { return test::readTexture(converter->device, converter->composedTex); }

  std::unique_ptr<StereoConv> converter;
  // Declared after the converter and therefore destroyed before it, while the device it was built
  // on still exists.
  std::unique_ptr<test::QuadScene> scene;
};

TEST_F(CompositionStage, RedCyanTakesRedFromTheFirstView) {
  // Six different values, so a channel taken from the wrong view or put in the wrong place changes
  // the result.
  setViews(uniform(10, 20, 30), uniform(40, 50, 60));
  composeRedCyan(*converter, converter->viewTexA, converter->viewTexB);
  EXPECT_EQ(composed(), uniform(10, 50, 60));
}

TEST_F(CompositionStage, ExchangedViewsGiveMirroredHalves) {
  // Modes 4 and 8: the same two halves in swapped places. Left pixel i shows
  // column 2i + 1 of the first view, right pixel W/2 + i column 2i + 1 of the
  // second.
  const test::TexelImage a = randomView(1), b = randomView(2);
  setViews(a, b);
  composeSideBySide(*converter, converter->viewTexA, converter->viewTexB);
  const test::TexelImage mode4 = composed();
  composeSideBySide(*converter, converter->viewTexB, converter->viewTexA);
  const test::TexelImage mode8 = composed();
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < kWidth / 2; ++i) {
      // For i = 3, column 7 of each view is expected at pixels 3 and 11, the halves starting at 0
      // and 8.
      test::Bgra fromA = a.byteTexel(2 * i + 1, y), fromB = b.byteTexel(2 * i + 1, y);
      // The composed picture is opaque whatever alpha the random views carry.
      fromA[3] = fromB[3] = 255;
      EXPECT_EQ(mode4.byteTexel(i, y), fromA);
      EXPECT_EQ(mode4.byteTexel(kWidth / 2 + i, y), fromB);
      EXPECT_EQ(mode8.byteTexel(i, y), fromB);
      EXPECT_EQ(mode8.byteTexel(kWidth / 2 + i, y), fromA);
    }
}

// The last composition stays when the pass cannot run: a failing Begin
// leaves at once, without End; a failing BeginPass skips the draw and runs End.
struct FaultCase {
  Op op;
  // Expected number of End calls during the faulty composition.
  int ends;
};

// Covers both faults in both output modes, four rounds in all.
TEST_F(CompositionStage, AFailedPassKeepsTheLastComposition) {
  for (const FaultCase& c : {FaultCase{Op::EffectBegin, 0}, FaultCase{Op::EffectBeginPass, 1}}) {
    for (const bool sideBySide : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (c.op == Op::EffectBegin ? "Begin" : "BeginPass")
                                        << (sideBySide ? ", side by side" : ", red/cyan"));
      setViews(randomView(3), randomView(4));
      composeRedCyan(*converter, converter->viewTexA, converter->viewTexB);
      const test::TexelImage last = composed();
      // New view contents make a draw that ran despite the fault visible; with the old ones a
      // red/cyan redraw would give the same picture.
      setViews(randomView(5), randomView(6));
      // The End count below is compared as an absolute number, so it relies on this call dropping
      // the one from the successful composition.
      sw::test::clearFaults();
      sw::test::failNthCall(c.op, 1);
      if (sideBySide) {
        composeSideBySide(*converter, converter->viewTexA, converter->viewTexB);
      } else {
        composeRedCyan(*converter, converter->viewTexA, converter->viewTexB);
      }
      EXPECT_EQ(sw::test::callCount(Op::EffectEnd), c.ends);
      // Comes after the count has been read and before the read-back, which must not run with
      // faults armed.
      sw::test::clearFaults();
      EXPECT_EQ(composed(), last);
    }
  }
}

TEST_F(CompositionStage, ReleasesTheTargetSurface) {
  setViews(randomView(7), randomView(8));
  composeSideBySide(*converter, converter->viewTexA, converter->viewTexB);
  // The baseline follows a first composition because composedTex stays bound as render target 0,
  // and the reference the device holds on it must not look like a leak.
  const sw::test::LiveObjects afterFirst = sw::test::liveObjects();
  composeRedCyan(*converter, converter->viewTexA, converter->viewTexB);
  composeSideBySide(*converter, converter->viewTexA, converter->viewTexB);
  const sw::test::LiveObjects afterMore = sw::test::liveObjects();
  EXPECT_EQ(afterMore.objects, afterFirst.objects);
  // A surface left unreleased would add a reference with each further composition, even if no new
  // object appeared.
  EXPECT_EQ(afterMore.references, afterFirst.references);
}

} // namespace
