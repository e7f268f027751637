// The resource set: the 34 textures with their sizes, formats and kinds, the
// statistics members, the quad, the effect's start-up parameters, and
// releasing the set in every state.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/converter/converter_helpers.h"
#include "tests/support/textures.h"

namespace {

using test::levelDesc;
using test::texturesInCreationOrder;

// Builds converters at chosen sizes and compares what initResources leaves in the members with
// values worked out by hand. The table of expected textures and texturesInCreationOrder share one
// order, so an index links a member, its expectation and the matching CreateTexture call. Injected
// faults make single steps fail, and live-object counts taken before and after show whether
// releaseResources gives everything back. A failed build keeps what it had already made, so the
// tests release it before they count.
struct ExpectedTexture {
  const char* name;
  UINT width;
  UINT height;
  D3DFORMAT format;
  bool staging; // dynamic system memory, otherwise a render target in device memory
};

// Pictures use four 8-bit channels; the analysis and search textures need the signed and
// fractional values of half floats.
constexpr D3DFORMAT kFrame = D3DFMT_A8R8G8B8;
constexpr D3DFORMAT kHalf = D3DFMT_A16B16G16R16F;

// Input 40 x 22 and output 56 x 30, so that every texture shows which of
// the sizes it follows; the analysis textures come from 128 x 90 alone.
const ExpectedTexture kExpectedTextures[] = {
    {"prevFrameTex", 40, 22, kFrame, false},
    {"curFrameTex", 40, 22, kFrame, false},
    {"viewTexA", 56, 30, kFrame, false},
    {"viewTexB", 56, 30, kFrame, false},
    {"composedTex", 56, 30, kFrame, false},
    {"inputScratchTex", 56, 30, kFrame, false},
    {"synthScratchTex", 56, 30, kFrame, false},
    {"searchStage3Tex", 16, 192, kHalf, false}, // (128 + 7) / 8, ((90 + 7) / 8) * 16
    {"searchStage4Tex", 16, 48, kHalf, false},
    {"searchStage5Tex", 16, 12, kHalf, false},
    {"motionFieldTex", 32, 23, kHalf, false}, // (128 + 3) / 4, (90 + 3) / 4
    {"rejectionTex", 32, 23, kHalf, false},
    {"statsReadbackTex", 32, 23, kHalf, true},
    {"searchStage0Tex[0]", 32, 368, kHalf, false},
    {"searchStage1Tex[0]", 16, 192, kHalf, false},
    {"searchStage2Tex[0]", 16, 192, kHalf, false},
    {"searchStage0Tex[1]", 32, 368, kHalf, false},
    {"searchStage1Tex[1]", 16, 192, kHalf, false},
    {"searchStage2Tex[1]", 16, 192, kHalf, false},
    {"searchStage0Tex[2]", 32, 368, kHalf, false},
    {"searchStage1Tex[2]", 16, 192, kHalf, false},
    {"searchStage2Tex[2]", 16, 192, kHalf, false},
    {"searchStage0Tex[3]", 32, 368, kHalf, false},
    {"searchStage1Tex[3]", 16, 192, kHalf, false},
    {"searchStage2Tex[3]", 16, 192, kHalf, false},
    {"medianTexA", 32, 23, kHalf, false},
    {"medianTexB", 32, 23, kHalf, false},
    {"prevAnalysisTex", 128, 90, kHalf, false},
    {"curAnalysisTex", 128, 90, kHalf, false},
    {"prevPackedTex", 64, 45, kHalf, false},
    {"curPackedTex", 64, 45, kHalf, false},
    {"uploadStaging", 40, 22, kFrame, true},
    {"uploadTex", 40, 22, kFrame, false},
    {"outputStaging", 56, 30, kFrame, true},
};

TEST(ResourceSet, EveryTextureHasItsSizeFormatAndKind) {
  StereoConv converter(0, 0, 100);
  ASSERT_TRUE(converter.initResources(40, 22, 56, 30));
  EXPECT_TRUE(converter.ready);
  EXPECT_EQ(converter.analysisWidth, 128);
  EXPECT_EQ(converter.analysisHeight, 90);
  // 40 / 22, not 56 / 30: the aspect ratio follows the input, and is compared as the exact float
  // quotient.
  EXPECT_EQ(converter.inAspect, 40.0f / 22.0f);

  const auto members = texturesInCreationOrder(converter);
  // Fatal on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(members.size(), std::size(kExpectedTextures));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ExpectedTexture& expected = kExpectedTextures[i];
    SCOPED_TRACE(expected.name);
    // Guards the pairing: if the creation order changes, the test stops here with the name instead
    // of comparing sizes of unrelated textures.
    ASSERT_EQ(members[i].name, expected.name);
    IDirect3DTexture9* texture = *members[i].slot;
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    const D3DSURFACE_DESC desc = levelDesc(texture);
    EXPECT_EQ(desc.Width, expected.width);
    EXPECT_EQ(desc.Height, expected.height);
    EXPECT_EQ(desc.Format, expected.format);
    // Usage is compared as a whole value, so an extra flag on a texture fails too.
    EXPECT_EQ(desc.Usage, expected.staging ? D3DUSAGE_DYNAMIC : D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(desc.Pool, expected.staging ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT);
  }
}

TEST(ResourceSet, TexturesAreCreatedInTableOrderAndAllAreAttempted) {
  // Failing the nth creation leaves exactly the nth member of the table
  // without a texture.
  StereoConv converter(0, 0, 100);
  for (int nth = 1; nth <= 34; ++nth) {
    // The count starts anew in each round, so nth is the position within this one initResources
    // call.
    sw::test::failNthCall(sw::test::Op::CreateTexture, nth);
    EXPECT_FALSE(converter.initResources(40, 22, 56, 30));
    sw::test::clearFaults();
    EXPECT_FALSE(converter.ready);
    const auto members = texturesInCreationOrder(converter);
    // With nth = 3 only index 2, viewTexA, may be null. Non-null members after it show that the
    // build went on past the failure.
    for (int i = 0; i < 34; ++i)
      EXPECT_EQ(*members[i].slot == nullptr, i == nth - 1) << "failed call " << nth << ", " << members[i].name;
    // The converter is reused, so the 33 textures that were made are released before the next
    // round.
    converter.releaseResources();
  }
}

TEST(ResourceSet, FieldModesHalveTheUploadTextures) {
  struct Case {
    int fieldMode;
    UINT uploadRows;
  };
  // Any field mode other than 0 halves them, the unknown ones included;
  // 1081 / 2 drops the odd row.
  const Case cases[] = {{0, 1081}, {1, 540}, {2, 540}, {7, 540}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field mode " << c.fieldMode);
    // The second constructor argument is the field mode.
    StereoConv converter(0, c.fieldMode, 100);
    ASSERT_TRUE(converter.initResources(24, 1081, 24, 1081));
    EXPECT_EQ(levelDesc(converter.uploadStaging).Height, c.uploadRows);
    EXPECT_EQ(levelDesc(converter.uploadTex).Height, c.uploadRows);
    EXPECT_EQ(levelDesc(converter.uploadTex).Width, 24u);
    // Only the upload pair is halved, and only in height.
    EXPECT_EQ(levelDesc(converter.curFrameTex).Height, 1081u) << "the frame textures keep the full height";
  }
}

TEST(ResourceSet, StatisticsMembersComeFromTheReadbackTexture) {
  StereoConv converter(0, 0, 100);
  ASSERT_TRUE(converter.initResources(40, 22, 40, 22));
  // Four values per texel of statsReadbackTex, so the count depends on the analysis size and not
  // on the 40 x 22 input.
  EXPECT_EQ(converter.statsValueCount, 2944); // 32 * 23 * 4
  // Indices, not counts: width 32 gives 31, and height 23 gives 22 below.
  EXPECT_EQ(converter.statsLastColumn, 31);
  EXPECT_EQ(converter.statsLastRow, 22);
  // (32 - 3) * (23 - 3) = 580; 580.0f * 0.9f is exactly 522.0f, although the
  // float 0.9 lies below 0.9 and a wider product would truncate to 521.
  EXPECT_EQ(converter.staticCountLimit, 522);
  ASSERT_NE(converter.statsHalf, nullptr);
  ASSERT_NE(converter.statsFloat, nullptr);
  // Both buffers hold statsValueCount values (AddressSanitizer checks the ends).
  std::memset(converter.statsHalf, 0, 2944 * sizeof *converter.statsHalf);
  std::memset(converter.statsFloat, 0, 2944 * sizeof *converter.statsFloat);
}

TEST(ResourceSet, QuadHoldsTheFourStripVertices) {
  StereoConv converter(0, 0, 100);
  ASSERT_TRUE(converter.initResources(40, 22, 40, 22));
  ASSERT_NE(converter.fullScreenQuad, nullptr);
  void* data = nullptr;
  // 80 bytes are 4 vertices of 5 floats at 4 bytes each.
  ASSERT_EQ(converter.fullScreenQuad->Lock(0, 80, &data, 0), D3D_OK);
  float vertices[4][5];
  // Copied out before Unlock, since the pointer is valid only while the buffer is locked.
  std::memcpy(vertices, data, sizeof vertices);
  converter.fullScreenQuad->Unlock();
  // x, y, z, u, v: top-left, top-right, bottom-left, bottom-right, with
  // texture coordinate (0, 0) at the top-left of the target.
  const float expected[4][5] = {
      {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  for (int v = 0; v < 4; ++v)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(vertices[v][c], expected[v][c]) << "vertex " << v << ", value " << c;
}

TEST(ResourceSet, StartUpParametersAreSet) {
  StereoConv converter(0, 0, 100);
  ASSERT_TRUE(converter.initResources(40, 22, 40, 22));
  ID3DXEffect* effect = converter.effect;
  ASSERT_NE(effect, nullptr);
  struct Scalar {
    const char* name;
    float value;
  };
  const Scalar scalars[] = {
      {"g_fMotionThreshold", 4.0f}, {"g_fSSDThreshold", 2000.0f}, {"deform_factor", 0.0f},
      {"g_CoefX", 0.0f},            {"g_CoefY", 0.0f},
  };
  for (const Scalar& s : scalars) {
    // None of the expected values is -1, so a read that stores nothing cannot pass.
    float value = -1.0f;
    EXPECT_EQ(effect->GetFloat(s.name, &value), D3D_OK) << s.name;
    EXPECT_EQ(value, s.value) << s.name;
  }
  // The geometry parameters carry the members the geometry computed.
  float crop[4] = {};
  EXPECT_EQ(effect->GetFloatArray("crop_screen", crop, 4), D3D_OK);
  // Exact equality holds because input and output sizes match here; at other sizes the parameters
  // are scaled to output pixels and differ from the members.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(crop[i], converter.cropRect[i]);
  float stable[2] = {};
  EXPECT_EQ(effect->GetFloatArray("motion_stable_pos", stable, 2), D3D_OK);
  // The same holds for this pair, which is also kept in input pixels.
  EXPECT_EQ(stable[0], converter.motionStablePos[0]);
  EXPECT_EQ(stable[1], converter.motionStablePos[1]);
}

TEST(ResourceSet, ReleaseOnANeverInitialisedConverterAndTwiceInARow) {
  StereoConv converter(0, 0, 100);
  // Counted after construction, so objects the constructor made belong to the baseline and must
  // survive the release.
  const sw::test::LiveObjects constructed = sw::test::liveObjects();
  // Every resource member is still unset here, so this covers release without a build.
  converter.releaseResources();
  test::expectNoResources(converter);
  EXPECT_EQ(sw::test::liveObjects(), constructed);

  ASSERT_TRUE(converter.initResources(40, 22, 40, 22));
  converter.releaseResources();
  test::expectNoResources(converter);
  EXPECT_EQ(sw::test::liveObjects(), constructed);
  // A member left dangling by the first release would be released twice here; the unchanged counts
  // rule that out.
  converter.releaseResources();
  EXPECT_EQ(sw::test::liveObjects(), constructed);
  // Release leaves the device, the sizes and the flags alone.
  EXPECT_NE(converter.device, nullptr);
  EXPECT_EQ(converter.inWidth, 40);
  EXPECT_TRUE(converter.firstFrame);
}

TEST(ResourceSet, AFailedBuildIsReleasedCompletely) {
  struct Case {
    const char* what;
    int width;
    int height;
    // Op::Count stands for no injected fault: in those rows the size alone makes the build fail.
    sw::test::Op op;
  };
  // A size the device rejects, and each later step failing after all
  // textures were made.
  const Case cases[] = {
      {"width 0", 0, 22, sw::test::Op::Count},
      {"height -1080", 40, -1080, sw::test::Op::Count},
      {"effect", 40, 22, sw::test::Op::CreateEffect},
      {"vertex buffer", 40, 22, sw::test::Op::CreateVertexBuffer},
      {"vertex buffer lock", 40, 22, sw::test::Op::VertexBufferLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StereoConv converter(0, 0, 100);
    // Taken anew for each case, as each has its own converter.
    const sw::test::LiveObjects constructed = sw::test::liveObjects();
    if (c.op != sw::test::Op::Count) sw::test::failNthCall(c.op, 1);
    EXPECT_FALSE(converter.initResources(c.width, c.height, c.width, c.height));
    sw::test::clearFaults();
    EXPECT_FALSE(converter.ready);
    // Needed even though the build failed: in the later-step cases the textures already exist and
    // are still held by the members.
    converter.releaseResources();
    test::expectNoResources(converter);
    EXPECT_EQ(sw::test::liveObjects(), constructed);
  }
}

TEST(ResourceSet, InitialisingAgainReplacesTheSetWithoutLeaking) {
  StereoConv converter(0, 0, 100);
  ASSERT_TRUE(converter.initResources(40, 22, 40, 22));
  // The baseline includes a complete set, so equality later means the old set went as the new one
  // came.
  const sw::test::LiveObjects built = sw::test::liveObjects();
  // Cleared by hand to stand for a converter that has already handled a frame; the second build
  // must set it again.
  converter.firstFrame = false;
  // No release in between: initResources has to drop the old set itself, or the counts would grow
  // by a whole set.
  ASSERT_TRUE(converter.initResources(40, 22, 40, 22));
  EXPECT_EQ(sw::test::liveObjects(), built);
  EXPECT_TRUE(converter.firstFrame) << "new previous-frame textures hold no frame";
}

} // namespace
