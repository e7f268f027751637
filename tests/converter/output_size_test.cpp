// Output of another size than the input: the geometry, kept in input pixels,
// reaches the passes scaled to output pixels, so the converted picture
// scales as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/converter/converter_helpers.h"

namespace {

struct Parameters {
  float crop[4];
  float offsetRange;
  float stable[2];
  float dilation;
};

Parameters parametersOf(StereoConv& converter) {
  Parameters p{};
  converter.effect->GetFloatArray("crop_screen", p.crop, 4);
  converter.effect->GetFloat("offset_range", &p.offsetRange);
  converter.effect->GetFloatArray("motion_stable_pos", p.stable, 2);
  converter.effect->GetFloat("gFlatDilation", &p.dilation);
  return p;
}

// At equal sizes each parameter is its member bit for bit, as before any
// scaling existed, whatever the size and depth (one frame each).
TEST(OutputSize, EqualSizesHandTheMembersUnchanged) {
  struct Case {
    int width, height;
    unsigned depth;
  };
  const Case cases[] = {{1920, 1080, 100}, {720, 576, 100}, {641, 359, 50}, {17, 9, 5}, {256, 180, 0}, {3, 97, 73}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at depth " << c.depth);
    test::ConverterHandle handle(4, 0, c.depth);
    ASSERT_EQ(handle.began(), 1);
    test::Bitmap input(c.width, c.height);
    input.fillRandom(c.depth + 1);
    test::Bitmap output(c.width, c.height);
    ASSERT_EQ(handle.apply(input, output), 1);
    StereoConv& converter = handle.converter();
    const Parameters p = parametersOf(converter);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.crop[i], converter.cropRect[i]) << i;
    EXPECT_EQ(p.offsetRange, static_cast<float>(std::tan(static_cast<double>(converter.viewAngle))));
    EXPECT_EQ(p.stable[0], converter.motionStablePos[0]);
    EXPECT_EQ(p.stable[1], converter.motionStablePos[1]);
    EXPECT_EQ(p.dilation, converter.flatDilation);
  }
}

// Worked by hand from t = tan(viewAngle) and the crop rule on the input:
// 640 x 360 at depth 100: t = 0.0600721, cropWidth = trunc(640 - 43.25) =
// 596, cropHeight = trunc(596 / 1.7777778) = 335, crop (22, 12, 596, 335),
// stable (224, 360), D = 8.
// 640 x 360 at depth 5: strength 0.05, t = 0.0030000, cropWidth =
// trunc(640 - 2.16) = 637, cropHeight = trunc(358.31) = 358, crop (1, 1,
// 637, 358), stable (trunc(11.2) = 11, 360), D = 8 * 0.05 = 0.4.
// 720 x 576 at depth 100: crop (35, 28, 650, 520), stable (252, 576), D = 8.
TEST(OutputSize, OtherSizesScaleTheGeometryToOutputPixels) {
  struct Case {
    int inWidth, inHeight, outWidth, outHeight;
    unsigned depth;
    Parameters expected;
  };
  const Case cases[] = {
      // a = b = 2: the shear's slope is unchanged.
      {640, 360, 1280, 720, 100, {{44, 24, 1192, 670}, 0.06007206f, {448, 720}, 16}},
      // a = 2, b = 1: the slope doubles.
      {640, 360, 1280, 360, 100, {{44, 12, 1192, 335}, 0.12014412f, {448, 360}, 16}},
      // a = 1/2, b = 2/3: t * 320 * 360 / (640 * 240) = 0.75 t.
      {640, 360, 320, 240, 100, {{11, 8, 298, 223.333333f}, 0.04505404f, {112, 240}, 4}},
      // a = 2, b = 1/2: 4 t.
      {720, 576, 1440, 288, 100, {{70, 14, 1300, 260}, 0.24028823f, {504, 288}, 16}},
      // The low-strength dilation is scaled too: 0.4 * 2.
      {640, 360, 1280, 360, 5, {{2, 1, 1274, 358}, 0.00600002f, {22, 360}, 0.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inWidth << " x " << c.inHeight << " to " << c.outWidth << " x "
                                    << c.outHeight << " at depth " << c.depth);
    test::ConverterHandle handle(4, 0, c.depth);
    ASSERT_EQ(handle.began(), 1);
    test::Bitmap input(c.inWidth, c.inHeight);
    test::Bitmap output(c.outWidth, c.outHeight);
    ASSERT_EQ(handle.apply(input, output), 1);
    const Parameters p = parametersOf(handle.converter());
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.crop[i], c.expected.crop[i]) << "crop_screen[" << i << "]";
    EXPECT_NEAR(p.offsetRange, c.expected.offsetRange, 2e-7);
    EXPECT_EQ(p.stable[0], c.expected.stable[0]);
    EXPECT_EQ(p.stable[1], c.expected.stable[1]);
    EXPECT_FLOAT_EQ(p.dilation, c.expected.dilation);
  }
}

TEST(OutputSize, TheMembersStayInInputPixels) {
  test::ConverterHandle handle(0, 0, 100);
  ASSERT_EQ(handle.began(), 1);
  test::Bitmap input(640, 360);
  test::Bitmap output(1280, 720);
  ASSERT_EQ(handle.apply(input, output), 1);
  const StereoConv& converter = handle.converter();
  const float crop[4] = {22, 12, 596, 335};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(converter.cropRect[i], crop[i]) << i;
  EXPECT_EQ(converter.motionStablePos[0], 224.0f);
  EXPECT_EQ(converter.motionStablePos[1], 360.0f);
  EXPECT_EQ(converter.flatDilation, 8.0f);
}

// A smooth picture, different in every part, so that a missing or shifted
// region shows.
test::Bitmap smoothPicture(int width, int height) {
  test::Bitmap image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
      auto level = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); };
      image.setPixel(x, y,
                     {level(40 + 180 * u), level(30 + 190 * v), level(128 + 100 * std::sin(6.0 * u + 4.0 * v))});
    }
  return image;
}

// `image` resampled bilinearly to width x height, texel centres aligned and
// edges clamped.
test::Bitmap scaledTo(const test::Bitmap& image, int width, int height) {
  test::Bitmap result(width, height);
  auto position = [](int i, int to, int from, int& low, int& high, double& weight) {
    const double p = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
    low = static_cast<int>(p);
    high = std::min(low + 1, from - 1);
    weight = p - low;
  };
  for (int y = 0; y < height; ++y) {
    int y0, y1;
    double wy;
    position(y, height, image.height(), y0, y1, wy);
    for (int x = 0; x < width; ++x) {
      int x0, x1;
      double wx;
      position(x, width, image.width(), x0, x1, wx);
      test::Bgr value{};
      for (int c = 0; c < 3; ++c) {
        const double top = image.pixel(x0, y0)[c] * (1 - wx) + image.pixel(x1, y0)[c] * wx;
        const double bottom = image.pixel(x0, y1)[c] * (1 - wx) + image.pixel(x1, y1)[c] * wx;
        value[c] = static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
      result.setPixel(x, y, value);
    }
  }
  return result;
}

double meanAbsDifference(const test::Bitmap& a, const test::Bitmap& b, int firstColumn) {
  double sum = 0;
  long count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = firstColumn; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        sum += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
        ++count;
      }
  return sum / count;
}

test::Bitmap convert(const test::Bitmap& input, int width, int height) {
  test::ConverterHandle handle(0, 0, 0);
  EXPECT_EQ(handle.began(), 1);
  test::Bitmap output(width, height);
  EXPECT_EQ(handle.apply(input, output), 1);
  return output;
}

// At depth 0 the conversion at another size is the same-size conversion
// scaled, over the whole frame and in its right-most columns alike.
TEST(OutputSize, AnotherSizeGivesTheSameSizeConversionScaled) {
  const test::Bitmap input = smoothPicture(640, 360);
  const test::Bitmap sameSize = convert(input, 640, 360);
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1280, 360}, Size{320, 180}, Size{1280, 720}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const test::Bitmap output = convert(input, size.width, size.height);
    const test::Bitmap expected = scaledTo(sameSize, size.width, size.height);
    EXPECT_LT(meanAbsDifference(output, expected, 0), 3.0);
    EXPECT_LT(meanAbsDifference(output, expected, size.width - size.width / 16), 3.0);
  }
}

} // namespace
