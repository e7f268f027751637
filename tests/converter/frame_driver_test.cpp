// The per-frame driver through roVI3D_Apply: device state around a frame,
// rebuilds on size changes, argument and failure handling, the exchange of
// the frame pairs, and what each output mode writes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/converter/converter_helpers.h"

namespace {

using sw::test::Op;
using test::Bitmap;
using test::ConverterHandle;

DWORD renderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state) {
  // If the device wrote nothing, this value would come back, and it matches no state the tests
  // expect.
  DWORD value = 0xdead;
  device->GetRenderState(state, &value);
  return value;
}

// A bitmap filled with one known pixel whose three bytes differ. Tests compare all its bytes after
// a call to show whether the output was written.
Bitmap markedBitmap(int width, int height) {
  Bitmap bitmap(width, height);
  bitmap.fill({0x5a, 0xa5, 0x3c});
  return bitmap;
}

// The host's states are set between roVI3D_ApplyBegin and the frame, so whatever is read
// afterwards shows what one call of roVI3D_Apply leaves behind.
TEST(FrameDriver, RestoresTheAlphaStatesAndLeavesTheQuadBound) {
  struct Case {
    DWORD alphaBlend;
    DWORD alphaTest;
  };
  // Each alpha state is on in two cases and off in one. A frame that put back a fixed value
  // instead of the saved one would fail at least one case.
  for (const Case& c : {Case{1, 1}, Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message() << "blend " << c.alphaBlend << ", test " << c.alphaTest);
    ConverterHandle handle;
    ASSERT_EQ(handle.began(), 1);
    IDirect3DDevice9* device = handle.device();
    // Switched on first, so that the 0 read afterwards must come from the frame.
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.alphaBlend);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
    // Cleared so that the vertex format found after the frame can only have been set by it.
    device->SetFVF(0);
    Bitmap input(16, 9);
    Bitmap output(16, 9);
    ASSERT_EQ(handle.apply(input, output), 1);
    EXPECT_EQ(renderState(device, D3DRS_ZENABLE), 0u) << "the depth test stays off";
    EXPECT_EQ(renderState(device, D3DRS_ALPHABLENDENABLE), c.alphaBlend);
    EXPECT_EQ(renderState(device, D3DRS_ALPHATESTENABLE), c.alphaTest);
    DWORD fvf = 0;
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, D3DFVF_XYZ | D3DFVF_TEX1);
  }
}

// A colour-write mask the host leaves set masks none of the frame's passes
// (the red/cyan ones set their own), and it is set again afterwards.
TEST(FrameDriver, AHostsColourWriteMaskNeitherMasksTheFrameNorIsLost) {
  for (const int outputMode : {0, 4}) {
    SCOPED_TRACE(testing::Message() << "output mode " << outputMode);
    // Both converters get the same inputs and differ only in the host's mask, so the plain one
    // supplies the expected bytes.
    ConverterHandle plain(outputMode), masked(outputMode);
    ASSERT_EQ(plain.began(), 1);
    ASSERT_EQ(masked.began(), 1);
    // Green and blue are left out, so a pass that ran under this mask would lose those two
    // channels and the outputs would differ.
    const DWORD hostMask = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA;
    masked.device()->SetRenderState(D3DRS_COLORWRITEENABLE, hostMask);
    // The mask is set once, before the loop. Frames 1 and 2 therefore also depend on the frame
    // before having put it back, and the seeds 40, 41 and 42 give each frame a different picture.
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      Bitmap input(64, 36);
      input.fillRandom(frame + 40);
      Bitmap expected(64, 36), output(64, 36);
      ASSERT_EQ(plain.apply(input, expected), 1);
      ASSERT_EQ(masked.apply(input, output), 1);
      EXPECT_EQ(output.bytes(), expected.bytes()) << "frame " << frame;
      EXPECT_EQ(renderState(masked.device(), D3DRS_COLORWRITEENABLE), hostMask);
    }
  }
}

// One converter runs through all the steps, so each count depends on the sizes of the step before.
// Steps cannot be reordered or removed without working out the counts again.
TEST(FrameDriver, RebuildsOnlyWhenASizeChanges) {
  struct Step {
    int inWidth, inHeight, outWidth, outHeight;
    // CreateTexture calls expected during this step alone. The third step, for example, changes
    // only the output width, from 16 to 32, and still expects the full 34.
    int creations;
  };
  // The converter starts at 1920 x 1080; each change of either size makes
  // all 34 textures again, the same sizes none.
  const Step steps[] = {
      {16, 9, 16, 9, 34}, {16, 9, 16, 9, 0}, {16, 9, 32, 9, 34}, {16, 9, 32, 9, 0},
      {16, 10, 32, 9, 34}, {18, 10, 32, 9, 34}, {18, 10, 32, 8, 34}, {18, 10, 32, 8, 0},
  };
  ConverterHandle handle;
  ASSERT_EQ(handle.began(), 1);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.inWidth << " x " << s.inHeight << " to " << s.outWidth << " x "
                                    << s.outHeight);
    Bitmap input(s.inWidth, s.inHeight);
    Bitmap output(s.outWidth, s.outHeight);
    // The counter already includes the textures made by roVI3D_ApplyBegin and the earlier steps,
    // so only the difference belongs to this one.
    const int before = sw::test::callCount(Op::CreateTexture);
    ASSERT_EQ(handle.apply(input, output), 1);
    EXPECT_EQ(sw::test::callCount(Op::CreateTexture) - before, s.creations);
    const StereoConv& converter = handle.converter();
    EXPECT_EQ(converter.inWidth, s.inWidth);
    EXPECT_EQ(converter.inHeight, s.inHeight);
    EXPECT_EQ(converter.outWidth, s.outWidth);
    EXPECT_EQ(converter.outHeight, s.outHeight);
    EXPECT_TRUE(converter.ready);
  }
}

// The bitmaps are 16 x 9 while the converter still has its 1920 x 1080 set. A call that got past
// the argument check would have to rebuild, and the creation count would show it.
TEST(FrameDriver, NullArgumentsReturn0AndTouchNothing) {
  ConverterHandle handle;
  ASSERT_EQ(handle.began(), 1);
  Bitmap input(16, 9);
  input.fillRandom(3);
  Bitmap output = markedBitmap(16, 9);
  const std::vector<std::uint8_t> untouched = output.bytes();
  void* outputAddress = output.data();
  // The address of this variable is valid but the image pointer in it is null, which is a separate
  // case from passing no address at all.
  void* nullOutput = nullptr;
  const int creations = sw::test::callCount(Op::CreateTexture);
  const int scenes = sw::test::callCount(Op::BeginScene);

  EXPECT_EQ(roVI3D_Apply(nullptr, input.data(), &outputAddress), 0);
  EXPECT_EQ(roVI3D_Apply(handle.handle(), nullptr, &outputAddress), 0);
  EXPECT_EQ(roVI3D_Apply(handle.handle(), input.data(), nullptr), 0);
  EXPECT_EQ(roVI3D_Apply(handle.handle(), input.data(), &nullOutput), 0);

  EXPECT_EQ(output.bytes(), untouched);
  EXPECT_EQ(sw::test::callCount(Op::CreateTexture), creations) << "no rebuild";
  EXPECT_EQ(sw::test::callCount(Op::BeginScene), scenes) << "no frame";
}

TEST(FrameDriver, SizesTheDeviceRejectsFailAtEveryCallWithoutTouchingTheDevice) {
  struct Case {
    const char* what;
    int inWidth, inHeight, outWidth, outHeight;
  };
  const Case cases[] = {
      {"input width 0", 0, 1080, 16, 9},
      {"top-down input, height -1080", 16, -1080, 16, 9},
      {"output width 0", 16, 9, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConverterHandle handle;
    ASSERT_EQ(handle.began(), 1);
    IDirect3DDevice9* device = handle.device();
    // Both states are on beforehand because a frame switches the depth test off; finding them
    // still on shows that the calls ended before any state was changed.
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    Bitmap input(c.inWidth, c.inHeight);
    Bitmap output = markedBitmap(c.outWidth, c.outHeight);
    const std::vector<std::uint8_t> untouched = output.bytes();
    // The same sizes are repeated because a failed build must not count as those sizes being in
    // place. With ready still false, the second and third calls have to try again instead of
    // drawing.
    for (int call = 0; call < 3; ++call) {
      const int creations = sw::test::callCount(Op::CreateTexture);
      EXPECT_EQ(handle.apply(input, output), 0) << "call " << call;
      // Only an increase is required here, not a count of 34.
      EXPECT_GT(sw::test::callCount(Op::CreateTexture), creations) << "every call tries to build again";
      EXPECT_FALSE(handle.converter().ready);
    }
    EXPECT_EQ(output.bytes(), untouched);
    EXPECT_EQ(renderState(device, D3DRS_ZENABLE), 1u) << "no render state was changed";
    EXPECT_EQ(renderState(device, D3DRS_ALPHABLENDENABLE), 1u);

    // Sizes the device accepts work again on the same converter.
    Bitmap goodInput(16, 9);
    Bitmap goodOutput(16, 9);
    // The failed calls must leave the converter able to build a complete set later, without a new
    // roVI3D_ApplyBegin.
    EXPECT_EQ(handle.apply(goodInput, goodOutput), 1);
  }
}

TEST(FrameDriver, AFailedSceneStillReturns1AndRestoresTheAlphaStates) {
  ConverterHandle handle;
  ASSERT_EQ(handle.began(), 1);
  IDirect3DDevice9* device = handle.device();
  Bitmap input(16, 9);
  input.fillRandom(9);
  Bitmap output = markedBitmap(16, 9);
  // Build for these sizes first, so that the failing call is a plain frame.
  ASSERT_EQ(handle.apply(input, output), 1);
  // The call above wrote a real picture into the output, so it is marked again before the failing
  // frame.
  output = markedBitmap(16, 9);
  const std::vector<std::uint8_t> untouched = output.bytes();
  // Set after the first frame, so that the failing call is the one that has to save and restore
  // them.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);

  sw::test::clearFaults(); // the call counts start again here
  sw::test::failNthCall(Op::BeginScene, 1);
  // The result stays 1 although nothing is drawn, so the output bytes, not the result, show that
  // the frame was skipped.
  EXPECT_EQ(handle.apply(input, output), 1);
  EXPECT_EQ(sw::test::callCount(Op::DrawPrimitive), 0) << "no pass runs";
  // Direct3D pairs EndScene with a BeginScene that succeeded, so there is none to call here.
  EXPECT_EQ(sw::test::callCount(Op::EndScene), 0);
  sw::test::clearFaults();

  EXPECT_EQ(output.bytes(), untouched) << "nothing is read back";
  EXPECT_EQ(renderState(device, D3DRS_ZENABLE), 0u);
  EXPECT_EQ(renderState(device, D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(renderState(device, D3DRS_ALPHATESTENABLE), 1u);
}

TEST(FrameDriver, TheFramePairsAreExchangedAfterEveryFrame) {
  ConverterHandle handle;
  ASSERT_EQ(handle.began(), 1);
  Bitmap input(16, 9);
  Bitmap output(16, 9);
  // This frame runs before the pointers are noted because it rebuilds from 1920 x 1080 to 16 x 9,
  // which replaces the textures, and because it primes the previous set.
  ASSERT_EQ(handle.apply(input, output), 1);
  StereoConv& c = handle.converter();
  EXPECT_FALSE(c.firstFrame) << "the first frame primed the previous set";
  // Previous and current alternate, so each pair sits at indices 0 and 1, 2 and 3, 4 and 5. Only
  // the pointers are compared.
  IDirect3DTexture9* const before[6] = {c.prevFrameTex,    c.curFrameTex,  c.prevAnalysisTex,
                                        c.curAnalysisTex, c.prevPackedTex, c.curPackedTex};
  // Exactly one frame: a second would exchange the pairs back and the pointers would look
  // untouched.
  ASSERT_EQ(handle.apply(input, output), 1);
  EXPECT_EQ(c.prevFrameTex, before[1]);
  EXPECT_EQ(c.curFrameTex, before[0]);
  EXPECT_EQ(c.prevAnalysisTex, before[3]);
  EXPECT_EQ(c.curAnalysisTex, before[2]);
  EXPECT_EQ(c.prevPackedTex, before[5]);
  EXPECT_EQ(c.curPackedTex, before[4]);
}

// Two frames of a picture that moves, through a converter of `outputMode`.
std::vector<std::uint8_t> convertTwoFrames(int outputMode, int width, int height, int* drawsInSecondFrame = nullptr,
                                           int* readbacksInSecondFrame = nullptr) {
  // A new converter for each call, so that runs with different modes start from the same state and
  // their outputs can be compared.
  ConverterHandle handle(outputMode, 0, 100);
  EXPECT_EQ(handle.began(), 1);
  Bitmap first(width, height);
  // The fixed seed gives the same picture in every call of the same size, which the comparisons
  // between modes need.
  first.fillRandom(21);
  Bitmap second(width, height);
  // The second picture is the first moved three pixels to the right, wrapping at the edge. With
  // width 20, column 5 takes column 2 and column 0 takes column 17.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) second.setPixel(x, y, first.pixel((x + width - 3) % width, y));
  // Marked once and used for both frames, so a mode that writes in either of them is noticed.
  Bitmap output = markedBitmap(width, height);
  EXPECT_EQ(handle.apply(first, output), 1);
  // Counted after the first frame, whose rebuild and priming are not part of a plain frame.
  const int draws = sw::test::callCount(Op::DrawPrimitive);
  const int readbacks = sw::test::callCount(Op::GetRenderTargetData);
  EXPECT_EQ(handle.apply(second, output), 1);
  if (drawsInSecondFrame) *drawsInSecondFrame = sw::test::callCount(Op::DrawPrimitive) - draws;
  if (readbacksInSecondFrame) *readbacksInSecondFrame = sw::test::callCount(Op::GetRenderTargetData) - readbacks;
  return output.bytes();
}

TEST(FrameDriver, OutputModesThatComposeNothingLeaveTheOutputAsItWas) {
  int composingDraws = 0;
  int composingReadbacks = 0;
  // Mode 0 does compose, so its second frame gives the reference counts; its output is not needed.
  convertTwoFrames(0, 20, 10, &composingDraws, &composingReadbacks);
  const std::vector<std::uint8_t> untouched = markedBitmap(20, 10).bytes();
  // Besides modes between 0 and 8, the list tries 9 and -1, one beyond each end of the modes used
  // here.
  for (int mode : {1, 3, 5, 6, 7, 9, -1}) {
    SCOPED_TRACE(testing::Message() << "output mode " << mode);
    int draws = 0;
    int readbacks = 0;
    // The comparison covers the whole bitmap, header included.
    EXPECT_EQ(convertTwoFrames(mode, 20, 10, &draws, &readbacks), untouched);
    // Everything but the composition still runs; only the statistics read back.
    EXPECT_EQ(draws, composingDraws - 1);
    // The one readback that drops out is that of the composed picture.
    EXPECT_EQ(readbacks, composingReadbacks - 1);
  }
}

TEST(FrameDriver, Modes0And2AreTheSameRedCyanFrame) {
  const std::vector<std::uint8_t> mode0 = convertTwoFrames(0, 20, 10);
  // Without this check, two outputs that nobody wrote would also be equal and the test would pass.
  EXPECT_NE(mode0, markedBitmap(20, 10).bytes()) << "the output was written";
  EXPECT_EQ(convertTwoFrames(2, 20, 10), mode0);
}

TEST(FrameDriver, Mode8ExchangesTheHalvesOfMode4) {
  // With an even width each half shows every other column of its view, so
  // exchanging the views exchanges the halves.
  constexpr int kWidth = 20;
  constexpr int kHeight = 10;
  const std::vector<std::uint8_t> mode4 = convertTwoFrames(4, kWidth, kHeight);
  const std::vector<std::uint8_t> mode8 = convertTwoFrames(8, kWidth, kHeight);
  // Bytes in half a row: 20 / 2 * 3 = 30. A whole row is 60 bytes, so row 9 starts at 40 + 9 * 60
  // = 580 and ends at 640, the end of the pixels.
  const std::size_t halfRow = kWidth / 2 * 3;
  // Both outputs store their rows in the same order, so equal row numbers can be compared without
  // turning either picture over.
  for (int row = 0; row < kHeight; ++row) {
    const std::size_t start = 40 + row * 2 * halfRow;
    const std::vector<std::uint8_t> left4(mode4.begin() + start, mode4.begin() + start + halfRow);
    const std::vector<std::uint8_t> right4(mode4.begin() + start + halfRow, mode4.begin() + start + 2 * halfRow);
    const std::vector<std::uint8_t> left8(mode8.begin() + start, mode8.begin() + start + halfRow);
    const std::vector<std::uint8_t> right8(mode8.begin() + start + halfRow, mode8.begin() + start + 2 * halfRow);
    EXPECT_EQ(left8, right4) << "stored row " << row;
    EXPECT_EQ(right8, left4) << "stored row " << row;
  }
  // If both views were the same, the loop above would pass even without an exchange. The movement
  // between the two input frames is there to make them differ.
  EXPECT_NE(mode4, mode8) << "the two views differ";
}

} // namespace
