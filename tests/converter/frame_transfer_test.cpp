// Frame upload and readback: where the pixels start, the bottom-up to
// top-down row order, the field selection, and the texel byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/converter/converter_helpers.h"
#include "tests/support/textures.h"

namespace {

using test::Bgra;
using test::Bitmap;
using test::TexelImage;

TEST(FrameImage, PixelsStartAfterTheHeaderAndAnyColourTable) {
  struct Case {
    std::uint16_t bitCount;
    std::uint32_t colorsUsed;
    std::size_t offset;
  };
  const Case cases[] = {
      {8, 0, 1064},  // 40 + 256 entries * 4
      {8, 16, 104},  // 40 + 16 * 4
      {24, 0, 40},
      {24, 16, 40},  // only an 8-bit header has a table
      {32, 0, 40},
  };
  for (const Case& c : cases) {
    const Bitmap bitmap(3, 2, c.bitCount, c.colorsUsed);
    const FrameImage image = bitmap.image();
    const auto* base = static_cast<const std::uint8_t*>(bitmap.data());
    EXPECT_EQ(static_cast<std::size_t>(image.pixels() - base), c.offset)
        << "bit count " << c.bitCount << ", colours " << c.colorsUsed;
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.rowBytes(), 9u);
  }
}

// A converter whose input and output are width x height.
struct SmallConverter {
  SmallConverter(int width, int height, int fieldMode = 0) : converter(0, fieldMode, 100) {
    EXPECT_TRUE(converter.initResources(width, height, width, height));
  }
  IDirect3DDevice9* device() { return converter.device; }
  StereoConv converter;
};

TEST(FrameUpload, WholeFrameTurnsTheRowsOverAndAddsOpaqueAlpha) {
  // Stored row 0 (the bottom of the picture) holds pixels (1,2,3) (4,5,6)
  // (7,8,9) (10,11,12), stored row 1 holds (13,14,15) ... (22,23,24).
  SmallConverter small(4, 2);
  Bitmap bitmap(4, 2);
  bitmap.fillCounting();
  small.converter.uploadFrame(bitmap.image());
  const TexelImage staged = test::readTexture(small.device(), small.converter.uploadStaging);
  const TexelImage uploaded = test::readTexture(small.device(), small.converter.uploadTex);
  EXPECT_EQ(staged, uploaded);
  const Bgra expected[2][4] = {
      {{13, 14, 15, 255}, {16, 17, 18, 255}, {19, 20, 21, 255}, {22, 23, 24, 255}},
      {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255}},
  };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(uploaded.byteTexel(x, y), expected[y][x]) << x << ", " << y;
}

TEST(FrameUpload, FieldsTakeEverySecondStoredRow) {
  struct Case {
    int fieldMode;
    int height;
    std::vector<int> storedRowOfTextureRow; // texture row k holds this stored row
  };
  // Texture row H/2 - 1 - i/2 takes stored row i; with an odd height the last
  // even stored row (4 of 5) has no row and is dropped.
  const Case cases[] = {
      {0, 3, {2, 1, 0}},
      {1, 4, {2, 0}},
      {2, 4, {3, 1}},
      {1, 5, {2, 0}},
      {2, 5, {3, 1}},
  };
  // Width 5: stored rows are 15 bytes apart, so byte c of pixel x of stored
  // row i counts 1 + 15i + 3x + c.
  constexpr int kWidth = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field mode " << c.fieldMode << ", height " << c.height);
    SmallConverter small(kWidth, c.height, c.fieldMode);
    Bitmap bitmap(kWidth, c.height);
    bitmap.fillCounting();
    // The second upload writes over bytes the first one left to the device:
    // every texel must be written again.
    small.converter.uploadFrame(bitmap.image());
    small.converter.uploadFrame(bitmap.image());
    const TexelImage uploaded = test::readTexture(small.device(), small.converter.uploadTex);
    ASSERT_EQ(uploaded.height, static_cast<int>(c.storedRowOfTextureRow.size()));
    for (int row = 0; row < uploaded.height; ++row) {
      const int i = c.storedRowOfTextureRow[row];
      for (int x = 0; x < kWidth; ++x) {
        const auto first = static_cast<std::uint8_t>(1 + 15 * i + 3 * x);
        const Bgra expected{first, static_cast<std::uint8_t>(first + 1), static_cast<std::uint8_t>(first + 2), 255};
        EXPECT_EQ(uploaded.byteTexel(x, row), expected) << "texel " << x << ", row " << row;
      }
    }
  }
}

TEST(FrameUpload, UnknownFieldModeCopiesNoRows) {
  // The staging texture goes to the device as it was, frame after frame:
  // nothing of the frame.
  SmallConverter small(5, 4, 3);
  TexelImage marker(5, 2, D3DFMT_A8R8G8B8);
  marker.fillRandom(7);
  test::writeTexture(small.device(), small.converter.uploadStaging, marker);
  Bitmap bitmap(5, 4);
  bitmap.fillCounting();
  for (int frame = 0; frame < 2; ++frame) {
    small.converter.uploadFrame(bitmap.image());
    EXPECT_EQ(test::readTexture(small.device(), small.converter.uploadTex), marker) << "frame " << frame;
  }
}

TEST(FrameUpload, PixelsAreFoundPastAColourTable) {
  SmallConverter small(2, 1);
  Bitmap bitmap(2, 1, 8, 16);
  std::uint8_t* table = static_cast<std::uint8_t*>(bitmap.data()) + 40;
  std::fill(table, table + 64, std::uint8_t{0xee});
  bitmap.setPixel(0, 0, {1, 2, 3});
  bitmap.setPixel(1, 0, {4, 5, 6});
  small.converter.uploadFrame(bitmap.image());
  const TexelImage uploaded = test::readTexture(small.device(), small.converter.uploadTex);
  EXPECT_EQ(uploaded.byteTexel(0, 0), (Bgra{1, 2, 3, 255}));
  EXPECT_EQ(uploaded.byteTexel(1, 0), (Bgra{4, 5, 6, 255}));
}

TEST(FrameUpload, AFailedLockLeavesTheUploadTextureAsItWas) {
  SmallConverter small(3, 2);
  TexelImage before(3, 2, D3DFMT_A8R8G8B8);
  before.fillRandom(11);
  test::writeTexture(small.device(), small.converter.uploadTex, before);
  Bitmap bitmap(3, 2);
  bitmap.fillCounting();
  sw::test::failNthCall(sw::test::Op::LockRect, 1);
  small.converter.uploadFrame(bitmap.image());
  sw::test::clearFaults();
  EXPECT_EQ(test::readTexture(small.device(), small.converter.uploadTex), before);
}

TEST(FrameReadback, TopRowGoesToTheLastStoredRowAndAlphaIsDropped) {
  SmallConverter small(2, 2);
  TexelImage composed(2, 2, D3DFMT_A8R8G8B8);
  composed.setByteTexel(0, 0, {1, 2, 3, 4});
  composed.setByteTexel(1, 0, {5, 6, 7, 8});
  composed.setByteTexel(0, 1, {9, 10, 11, 12});
  composed.setByteTexel(1, 1, {13, 14, 15, 16});
  test::writeTexture(small.device(), small.converter.composedTex, composed);

  Bitmap output(2, 2);
  void* address = output.data();
  EXPECT_TRUE(small.converter.readbackOutput(&address));
  // Stored row 0 is the bottom texture row; stored row 1 the top one.
  const std::vector<std::uint8_t> expected = {9, 10, 11, 13, 14, 15, 1, 2, 3, 5, 6, 7};
  const std::vector<std::uint8_t> pixels(output.storedRow(0), output.storedRow(0) + 12);
  EXPECT_EQ(pixels, expected);
}

TEST(FrameReadback, WritesNothingWithoutAnImageOrWhenTheLockFails) {
  SmallConverter small(3, 2);
  TexelImage composed(3, 2, D3DFMT_A8R8G8B8);
  composed.fillRandom(5);
  test::writeTexture(small.device(), small.converter.composedTex, composed);
  const sw::test::LiveObjects before = sw::test::liveObjects();

  void* missing = nullptr;
  EXPECT_FALSE(small.converter.readbackOutput(&missing));
  EXPECT_EQ(sw::test::liveObjects(), before) << "the surfaces are released";

  Bitmap output(3, 2);
  output.fill({0x5a, 0x5a, 0x5a});
  const std::vector<std::uint8_t> untouched = output.bytes();
  void* address = output.data();
  sw::test::failNthCall(sw::test::Op::LockRect, 1);
  small.converter.readbackOutput(&address);
  sw::test::clearFaults();
  EXPECT_EQ(output.bytes(), untouched);
  EXPECT_EQ(sw::test::liveObjects(), before);
}

TEST(FrameTransfer, ReadbackUndoesTheWholeFrameUpload) {
  // Odd sizes, so that no row happens to be 4-byte aligned.
  for (const auto& [width, height] : {std::pair{5, 3}, std::pair{1, 1}, std::pair{7, 4}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    SmallConverter small(width, height);
    Bitmap input(width, height);
    input.fillRandom(static_cast<std::uint32_t>(width * 31 + height));
    small.converter.uploadFrame(input.image());
    test::writeTexture(small.device(), small.converter.composedTex,
                       test::readTexture(small.device(), small.converter.uploadTex));
    Bitmap output(width, height);
    void* address = output.data();
    ASSERT_TRUE(small.converter.readbackOutput(&address));
    EXPECT_EQ(output.bytes(), input.bytes());
  }
}

} // namespace
