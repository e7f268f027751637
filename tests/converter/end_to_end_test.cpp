// Whole frames through the exported functions: which frame feeds the right
// eye when the picture pans sideways, moves vertically or stands still.
//
// At 256 x 180 one packed texel of the motion analysis is exactly four frame
// pixels each way (the 128 x 90 analysis pixel i samples the frame at
// 2i + 0.5, the mean of columns 2i and 2i + 1), so a picture moved by four
// pixels moves by one whole packed texel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "converter/StereoConv.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 180;

using Bitmap = std::vector<std::uint8_t>;

Bitmap blankBitmap(int width, int height) {
  Bitmap image(40 + static_cast<std::size_t>(width) * height * 3);
  const std::int32_t header[3] = {40, width, height};
  std::memcpy(image.data(), header, sizeof header);
  const std::uint16_t planesAndBits[2] = {1, 24};
  std::memcpy(image.data() + 12, planesAndBits, sizeof planesAndBits);
  return image;
}

// A smooth picture without repeats over the search range, moved right by
// `dx` and down by `dy` pixels (picture rows counted from the top). It is
// smooth enough that at the right edge, where the moved block reads clamped
// columns, the true vector still costs less than any far candidate; a
// busier picture turns the edge cells to a far vector, which then reaches
// the examined window through the smoothing and the refinement.
Bitmap texturedPicture(int dx, int dy) {
  Bitmap image = blankBitmap(kWidth, kHeight);
  for (int row = 0; row < kHeight; ++row) {
    const int y = kHeight - 1 - row; // bitmaps store the bottom row first
    std::uint8_t* pixel = image.data() + 40 + static_cast<std::size_t>(row) * kWidth * 3;
    for (int x = 0; x < kWidth; ++x) {
      const double px = x - dx, py = y - dy;
      const double value = 128 + 55 * std::sin(0.11 * px + 0.9 * std::sin(0.031 * py)) +
                           45 * std::sin(0.09 * py + 0.7 * std::sin(0.043 * px));
      const auto grey = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, value))));
      pixel[0] = grey;
      pixel[1] = static_cast<std::uint8_t>(255 - grey);
      pixel[2] = static_cast<std::uint8_t>((grey + 64) & 0xff);
      pixel += 3;
    }
  }
  return image;
}

struct Converter {
  explicit Converter(int outputMode, unsigned depth) {
    EXPECT_EQ(roVI3D_ApplyBegin(&handle, outputMode, 0, depth), 1);
  }
  ~Converter() { roVI3D_ApplyEnd(handle); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  Bitmap apply(const Bitmap& input) {
    Bitmap output = blankBitmap(kWidth, kHeight);
    void* outputImage = output.data();
    EXPECT_EQ(roVI3D_Apply(handle, input.data(), &outputImage), 1);
    return output;
  }
  const StereoConv& state() const { return *static_cast<const StereoConv*>(handle); }

  void* handle = nullptr;
};

// The right half of a side-by-side frame: the right-eye view.
Bitmap rightHalf(const Bitmap& frame) {
  Bitmap half;
  for (int row = 0; row < kHeight; ++row) {
    const std::uint8_t* begin = frame.data() + 40 + (static_cast<std::size_t>(row) * kWidth + kWidth / 2) * 3;
    half.insert(half.end(), begin, begin + kWidth / 2 * 3);
  }
  return half;
}

// The right-eye view a converter shows for `frame` when the frame before it
// is `previous` and the previous frame feeds that eye: the output of a
// still sequence (previous, previous) shows `previous` there.
Bitmap rightEyeOf(const Bitmap& shown) {
  Converter still(ROVI3D_OUTPUT_SIDE_BY_SIDE, 100);
  still.apply(shown);
  return rightHalf(still.apply(shown));
}

TEST(EndToEnd, StillPictureKeepsThePreviousFrameForTheRightEye) {
  Converter converter(ROVI3D_OUTPUT_SIDE_BY_SIDE, 100);
  const Bitmap picture = texturedPicture(0, 0);
  converter.apply(picture);
  EXPECT_FALSE(converter.state().sameFrameViews); // the first frame is compared with itself
  converter.apply(picture);
  EXPECT_FALSE(converter.state().sameFrameViews);
  EXPECT_FLOAT_EQ(converter.state().meanAbsMotion, 0.0f);
}

TEST(EndToEnd, HorizontalPanShowsThePreviousFrameToTheRightEye) {
  for (int step : {4, 8}) { // one and two packed texels to the right
    SCOPED_TRACE(step);
    Converter converter(ROVI3D_OUTPUT_SIDE_BY_SIDE, 100);
    const Bitmap first = texturedPicture(0, 0);
    const Bitmap second = texturedPicture(step, 0);
    converter.apply(first);
    const Bitmap output = converter.apply(second);
    EXPECT_FALSE(converter.state().sameFrameViews);
    EXPECT_EQ(rightHalf(output), rightEyeOf(first));
    EXPECT_NE(rightHalf(output), rightEyeOf(second));
  }
}

TEST(EndToEnd, VerticalMotionShowsTheCurrentFrameToBothEyes) {
  Converter converter(ROVI3D_OUTPUT_SIDE_BY_SIDE, 100);
  const Bitmap first = texturedPicture(0, 0);
  const Bitmap second = texturedPicture(0, 4); // one packed texel down
  converter.apply(first);
  const Bitmap output = converter.apply(second);
  EXPECT_TRUE(converter.state().sameFrameViews);
  EXPECT_GT(converter.state().meanAbsMotion, 0.0001f);
  EXPECT_EQ(rightHalf(output), rightEyeOf(second));
}

TEST(EndToEnd, LowDepthNeverUsesThePreviousFrame) {
  Converter converter(ROVI3D_OUTPUT_SIDE_BY_SIDE, 5);
  const Bitmap first = texturedPicture(0, 0);
  const Bitmap second = texturedPicture(4, 0);
  converter.apply(first);
  const Bitmap output = converter.apply(second);
  EXPECT_FALSE(converter.state().sameFrameViews); // the pan is measured, but depth 5 ignores it

  Converter stillAtDepth5(ROVI3D_OUTPUT_SIDE_BY_SIDE, 5);
  stillAtDepth5.apply(second);
  EXPECT_EQ(rightHalf(output), rightHalf(stillAtDepth5.apply(second)));
}

} // namespace
