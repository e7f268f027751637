// prepareInput and prepareFrame on a converter's resource set: the frame
// texture, the analysis image and the packed image of each frame, the
// priming of the previous set, and what each failing Begin leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "converter/StereoConv.h"
#include "platform/test_hooks.h"
#include "stages/input_preparation.h"
#include "tests/support/bitmaps.h"
#include "tests/support/pass_runner.h"
#include "tests/support/textures.h"

namespace {

using sw::test::Op;

constexpr int kWidth = 16;
constexpr int kHeight = 12;

// The frame texture a bitmap should become: picture rows top first, alpha 255.
test::TexelImage texelsOf(const test::Bitmap& bitmap) {
  test::TexelImage image(bitmap.width(), bitmap.height(), D3DFMT_A8R8G8B8);
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < bitmap.width(); ++x) {
      const test::Bgr pixel = bitmap.pixel(x, y);
      image.setByteTexel(x, y, {pixel[0], pixel[1], pixel[2], 255});
    }
  return image;
}

// The packing rule: texel (u, v) holds channel 1 of analysis pixels (2u, 2v),
// (2u + 1, 2v), (2u, 2v + 1), (2u + 1, 2v + 1).
test::TexelImage packed2x2(const test::TexelImage& analysis) {
  test::TexelImage packed(analysis.width / 2, analysis.height / 2, D3DFMT_A16B16G16R16F);
  for (int v = 0; v < packed.height; ++v)
    for (int u = 0; u < packed.width; ++u)
      packed.setHalfTexel(u, v,
                          {analysis.halfTexel(2 * u, 2 * v)[0], analysis.halfTexel(2 * u + 1, 2 * v)[0],
                           analysis.halfTexel(2 * u, 2 * v + 1)[0], analysis.halfTexel(2 * u + 1, 2 * v + 1)[0]});
  return packed;
}

class InputPreparationStage : public ::testing::Test {
 protected:
  void SetUp() override {
    sw::test::clearFaults();
    converter = std::make_unique<StereoConv>(0, 0, 100);
    ASSERT_TRUE(converter->initResources(kWidth, kHeight, kWidth, kHeight));
    scene = std::make_unique<test::QuadScene>(converter->device, converter->fullScreenQuad);
  }
  void TearDown() override {
    sw::test::clearFaults();
    scene.reset();
  }

  IDirect3DDevice9* device() const { return converter->device; }
  test::TexelImage read(IDirect3DTexture9* texture) const { return test::readTexture(device(), texture); }

  bool prepareCurrent(const test::Bitmap& bitmap) {
    return prepareFrame(*converter, bitmap.image(), converter->curFrameTex, converter->curAnalysisTex,
                        converter->curPackedTex);
  }

  // The three textures of the current set.
  struct Prepared {
    test::TexelImage frame, analysis, packed;
  };
  Prepared current() const {
    return {read(converter->curFrameTex), read(converter->curAnalysisTex), read(converter->curPackedTex)};
  }

  std::unique_ptr<StereoConv> converter;
  std::unique_ptr<test::QuadScene> scene;
};

TEST_F(InputPreparationStage, PrimingFillsBothSetsWithTheSameFrame) {
  test::Bitmap bitmap(kWidth, kHeight);
  bitmap.fillRandom(1);
  ASSERT_TRUE(converter->firstFrame);
  EXPECT_TRUE(prepareInput(*converter, bitmap.image()));
  EXPECT_FALSE(converter->firstFrame);

  EXPECT_EQ(read(converter->curFrameTex), texelsOf(bitmap));
  EXPECT_EQ(read(converter->prevFrameTex), texelsOf(bitmap));
  const test::TexelImage analysis = read(converter->curAnalysisTex);
  EXPECT_EQ(read(converter->prevAnalysisTex), analysis);
  EXPECT_EQ(read(converter->curPackedTex), packed2x2(analysis));
  EXPECT_EQ(read(converter->prevPackedTex), packed2x2(analysis));

  // The next frame goes to the current set only.
  test::Bitmap next(kWidth, kHeight);
  next.fillRandom(2);
  EXPECT_TRUE(prepareInput(*converter, next.image()));
  EXPECT_EQ(read(converter->curFrameTex), texelsOf(next));
  EXPECT_EQ(read(converter->prevFrameTex), texelsOf(bitmap));
  EXPECT_EQ(read(converter->prevAnalysisTex), analysis);
}

TEST_F(InputPreparationStage, AUniformGreyReachesEveryAnalysisAndPackedChannel) {
  // Luma of grey g is (0.299 + 0.587 + 0.114) g / 255 = g / 255, as a half.
  test::Bitmap bitmap(kWidth, kHeight);
  bitmap.fill({200, 200, 200});
  EXPECT_TRUE(prepareCurrent(bitmap));
  const float expected = sw::halfToFloat(sw::floatToHalf(200.0f / 255.0f));
  const Prepared prepared = current();
  for (const test::TexelImage* image : {&prepared.analysis, &prepared.packed})
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        const sw::float4 texel = image->floatTexel(x, y);
        for (const float channel : {texel.x, texel.y, texel.z, texel.w}) ASSERT_NEAR(channel, expected, 1e-3);
      }
}

TEST_F(InputPreparationStage, LeavesThePackedTextureBoundAndReleasesItsSurfaces) {
  test::Bitmap bitmap(kWidth, kHeight);
  bitmap.fillRandom(3);
  EXPECT_TRUE(prepareCurrent(bitmap));
  const sw::test::LiveObjects afterFirst = sw::test::liveObjects();
  EXPECT_TRUE(prepareCurrent(bitmap));
  const sw::test::LiveObjects afterSecond = sw::test::liveObjects();
  EXPECT_EQ(afterSecond.objects, afterFirst.objects);
  EXPECT_EQ(afterSecond.references, afterFirst.references);

  test::Ref<IDirect3DSurface9> bound, packed;
  ASSERT_EQ(device()->GetRenderTarget(0, bound.out()), D3D_OK);
  ASSERT_EQ(converter->curPackedTex->GetSurfaceLevel(0, packed.out()), D3D_OK);
  EXPECT_EQ(bound.get(), packed.get());
}

// What each failing call leaves: the textures of an older frame, markers in
// the analysis and packed textures, then a newer frame prepared with one
// fault. After a failure other than Begin's the passes draw with whatever
// the effect could set, so only the result is checked.
enum class Content { NewFrame, OldFrame, Marker, PackedMarker, Unchecked };

struct FaultCase {
  const char* name;
  Op op;
  int nth;
  bool result;
  Content frame, analysis, packed;
};

const FaultCase kFaultCases[] = {
    // The input passes are skipped: the downscale and packing run on the
    // frame texture as it was.
    {"input_texture_tech Begin", Op::EffectBegin, 1, true, Content::OldFrame, Content::OldFrame, Content::OldFrame},
    // The analysis keeps its content and the packing packs it.
    {"downscale_tex_tech Begin", Op::EffectBegin, 2, true, Content::NewFrame, Content::Marker, Content::PackedMarker},
    // The packing is skipped; the result so far is success.
    {"pack2x2_tech Begin", Op::EffectBegin, 3, true, Content::NewFrame, Content::NewFrame, Content::Marker},
    // Failing BeginPass, SetTexture and SetTechnique calls are reported.
    {"input_texture_tech BeginPass", Op::EffectBeginPass, 1, false, Content::Unchecked, Content::Unchecked,
     Content::Unchecked},
    {"pack2x2_tech BeginPass", Op::EffectBeginPass, 4, false, Content::NewFrame, Content::NewFrame,
     Content::Unchecked},
    {"tex0 of the horizontal pass", Op::EffectSetTexture, 1, false, Content::Unchecked, Content::Unchecked,
     Content::Unchecked},
    {"downscale_tex_tech SetTechnique", Op::EffectSetTechnique, 2, false, Content::NewFrame, Content::Unchecked,
     Content::Unchecked},
};

TEST_F(InputPreparationStage, FailuresKeepTheTargetsOfSkippedPasses) {
  test::Bitmap older(kWidth, kHeight), newer(kWidth, kHeight);
  older.fillRandom(4);
  newer.fillRandom(5);
  ASSERT_TRUE(prepareCurrent(newer));
  const Prepared fromNewer = current();
  test::TexelImage analysisMarker(128, 90, D3DFMT_A16B16G16R16F), packedMarker(64, 45, D3DFMT_A16B16G16R16F);
  analysisMarker.fillRandom(6);
  packedMarker.fillRandom(7);

  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(prepareCurrent(older));
    const Prepared fromOlder = current();
    test::writeTexture(device(), converter->curAnalysisTex, analysisMarker);
    test::writeTexture(device(), converter->curPackedTex, packedMarker);

    sw::test::failNthCall(c.op, c.nth);
    EXPECT_EQ(prepareCurrent(newer), c.result);
    sw::test::clearFaults();

    const Prepared prepared = current();
    auto expectContent = [&](Content content, const test::TexelImage& actual, const test::TexelImage& fromNew,
                             const test::TexelImage& fromOld, const test::TexelImage& marker) {
      switch (content) {
        case Content::NewFrame: EXPECT_EQ(actual, fromNew); break;
        case Content::OldFrame: EXPECT_EQ(actual, fromOld); break;
        case Content::Marker: EXPECT_EQ(actual, marker); break;
        case Content::PackedMarker: EXPECT_EQ(actual, packed2x2(analysisMarker)); break;
        case Content::Unchecked: break;
      }
    };
    expectContent(c.frame, prepared.frame, fromNewer.frame, fromOlder.frame, fromOlder.frame);
    expectContent(c.analysis, prepared.analysis, fromNewer.analysis, fromOlder.analysis, analysisMarker);
    expectContent(c.packed, prepared.packed, fromNewer.packed, fromOlder.packed, packedMarker);
  }
}

} // namespace
