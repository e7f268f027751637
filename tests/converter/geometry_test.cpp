// The per-frame geometry: crop rectangle, offset range and stable position,
// as members and as the effect parameters the synthesis reads.
#include <gtest/gtest.h>

#include "tests/converter/converter_helpers.h"

namespace {

struct GeometryCase {
  int width;
  int height;
  unsigned int depthPercent;
  float crop[4];
  float offsetRange;
  float stable[2];
};

// t = tan(viewAngle); cropWidth = trunc(W - t * 2H); cropHeight =
// trunc(cropWidth / (W / H)); the offsets are the integer halves of what is
// left; stable x = trunc(W * 0.35f * strength), stable y = H.
const GeometryCase kCases[] = {
    // t = 0.0600721: 1920 - 129.756 = 1790.24 -> 1790; 1790 / 1.7777778 =
    // 1006.875 -> 1006; (130 / 2, 74 / 2); 1920 * 0.35f = 672.00001 -> 672.
    {1920, 1080, 100, {65, 37, 1790, 1006}, 0.0600721f, {672, 1080}},
    // t = 0.0300090: 1920 - 64.819 = 1855.18 -> 1855; 1043.53 -> 1043;
    // (65 / 2, 37 / 2) = (32, 18); 672.00001 * 0.5 -> 336.
    {1920, 1080, 50, {32, 18, 1855, 1043}, 0.0300090f, {336, 1080}},
    // 1920 / 1.7777778f = 1079.99999, which rounds to the float 1080.
    {1920, 1080, 0, {0, 0, 1920, 1080}, 0.0f, {0, 1080}},
    // 720 - 69.203 = 650.80 -> 650; 650 / 1.25 = 520; 720 * 0.35f = 252.00001.
    {720, 576, 100, {35, 28, 650, 520}, 0.0600721f, {252, 576}},
};

TEST(Geometry, CropRectOffsetRangeAndStablePosition) {
  for (const GeometryCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at depth " << c.depthPercent);
    StereoConv converter(0, 0, c.depthPercent);
    ASSERT_TRUE(converter.initResources(c.width, c.height, c.width, c.height));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(converter.cropRect[i], c.crop[i]) << "cropRect[" << i << "]";
    EXPECT_EQ(converter.motionStablePos[0], c.stable[0]);
    EXPECT_EQ(converter.motionStablePos[1], c.stable[1]);

    float crop[4] = {};
    float offsetRange = -1;
    float stable[2] = {};
    converter.effect->GetFloatArray("crop_screen", crop, 4);
    converter.effect->GetFloat("offset_range", &offsetRange);
    converter.effect->GetFloatArray("motion_stable_pos", stable, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(crop[i], c.crop[i]) << "crop_screen[" << i << "]";
    EXPECT_FLOAT_EQ(offsetRange, c.offsetRange);
    EXPECT_EQ(stable[0], c.stable[0]);
    EXPECT_EQ(stable[1], c.stable[1]);
  }
}

TEST(Geometry, EveryFrameSetsTheParametersAgain) {
  // A frame starts from the geometry, whatever a stage or the host left in
  // the parameters since the build.
  test::ConverterHandle handle(0, 0, 100);
  ASSERT_EQ(handle.began(), 1);
  test::Bitmap input(720, 576);
  test::Bitmap output(720, 576);
  ASSERT_EQ(handle.apply(input, output), 1);
  ID3DXEffect* effect = handle.converter().effect;
  const float stale[4] = {1, 2, 3, 4};
  effect->SetFloatArray("crop_screen", stale, 4);
  effect->SetFloat("offset_range", 9.0f);
  effect->SetFloatArray("motion_stable_pos", stale, 2);
  ASSERT_EQ(handle.apply(input, output), 1);
  float crop[4] = {};
  float offsetRange = -1;
  float stable[2] = {};
  effect->GetFloatArray("crop_screen", crop, 4);
  effect->GetFloat("offset_range", &offsetRange);
  effect->GetFloatArray("motion_stable_pos", stable, 2);
  EXPECT_EQ(crop[0], 35.0f);
  EXPECT_EQ(crop[3], 520.0f);
  EXPECT_FLOAT_EQ(offsetRange, 0.0600721f);
  EXPECT_EQ(stable[0], 252.0f);
  EXPECT_EQ(stable[1], 576.0f);
}

} // namespace
