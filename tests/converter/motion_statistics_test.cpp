// The motion statistics: hand-made rejection maps go into rejectionTex and
// the verdict on the previous frame comes out in sameFrameViews.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/converter/converter_helpers.h"
#include "tests/support/textures.h"

namespace {

using test::TexelImage;

// Each case in the table builds a 32 x 23 map, loads it into rejectionTex, runs
// updateMotionStatistics and compares the flag, and mostly the mean, with values worked by hand.
// The cases sit in pairs just below and just above a limit, so a changed comparison or threshold
// fails by name. Separate tests make the read of the map fail, and follow the flat dilation from
// the converter's member into the effect.
constexpr int kMapWidth = 32;
constexpr int kMapHeight = 23;

// Rejection-map texels: (dx, dy, block cost, accepted).
struct Map {
  // The channels are half floats, so 0.05 is kept only to half precision, while 0, 1, 100 and
  // 0.0625 are exact.
  TexelImage texels{kMapWidth, kMapHeight, D3DFMT_A16B16G16R16F};

  // The arguments are not in channel order: dx comes last with a default because only the pan case
  // needs it.
  void set(int x, int y, float dy, float accepted, float dx = 0.0f) {
    texels.setFloatTexel(x, y, {dx, dy, 100.0f, accepted});
  }
  // Reads the texel first and replaces only its fourth channel, so dx, dy and the cost survive.
  // Raw bits let a case hit an exact half value right at the acceptance limit.
  void setAcceptedRaw(int x, int y, std::uint16_t acceptedHalf) {
    auto halves = texels.halfTexel(x, y);
    halves[3] = acceptedHalf;
    texels.setHalfTexel(x, y, halves);
  }
  // The examined texels, columns 1 to 29 and rows 1 to 20, in the order the
  // statistics visit them; `visit` gets the texel and its index 0 to 579.
  void forExamined(const std::function<void(int x, int y, int index)>& visit) {
    // Row by row, the index is (y - 1) * 29 + (x - 1), so (29, 20) gets 19 * 29 + 28 = 579.
    int index = 0;
    for (int y = 1; y <= 20; ++y)
      for (int x = 1; x <= 29; ++x) visit(x, y, index++);
  }
  // The exact complement of forExamined: columns 0, 30 and 31 and rows 0, 21 and 22, which is 736
  // - 580 = 156 texels.
  void forBorder(const std::function<void(int x, int y)>& visit) {
    for (int y = 0; y < kMapHeight; ++y)
      for (int x = 0; x < kMapWidth; ++x)
        if (x == 0 || y == 0 || x >= kMapWidth - 2 || y >= kMapHeight - 2) visit(x, y);
  }
  // The first `count` examined texels accepted, all without motion.
  static Map accepting(int count) {
    Map map;
    map.forExamined([&](int x, int y, int index) { map.set(x, y, 0.0f, index < count ? 1.0f : 0.0f); });
    return map;
  }
};

struct StatisticsCase {
  const char* what;
  // A function rather than a finished map, so each map is built only when its case runs.
  std::function<Map()> build;
  bool sameFrameViews;
  // Left empty where the mean has no exact expected value; the test then checks the flag alone.
  std::optional<float> meanAbsMotion;
};

// The flag is clear only when more than 522 of the 580 examined texels are
// accepted and the mean |dy| per accepted texel is at most 0.0001.
const StatisticsCase kCases[] = {
    {"still: all 580 accepted, no motion", [] { return Map::accepting(580); }, false, 0.0f},
    {"pan: all accepted with (5, 0)",
     [] {
       Map map = Map::accepting(580);
       // Overwrites all examined texels with dx = 5 and dy = 0. The expected mean of 0 shows that
       // horizontal motion does not enter it.
       map.forExamined([&](int x, int y, int) { map.set(x, y, 0.0f, 1.0f, 5.0f); });
       return map;
     },
     false, 0.0f},
    {"522 accepted is at most the limit", [] { return Map::accepting(522); }, true, 0.0f},
    {"523 accepted is over it", [] { return Map::accepting(523); }, false, 0.0f},
    {"no accepted texel", [] { return Map::accepting(0); }, true, 0.0f},
    {"one dy of -1 among 580 accepted: mean 1/580",
     [] {
       Map map = Map::accepting(580);
       // The sign must be dropped before summing: |-1| / 580 = 0.0017, well over 0.0001.
       map.set(17, 9, -1.0f, 1.0f);
       return map;
     },
     true, 1.0f / 580.0f},
    {"a rejected texel's dy still counts: 2 / 523",
     [] {
       Map map = Map::accepting(523);
       // Index 579 is past the 523 accepted ones. Its 2 joins the sum but not the divisor, which
       // gives 0.0038.
       map.set(29, 20, 2.0f, 0.0f); // the last examined texel, rejected
       return map;
     },
     true, 2.0f / 523.0f},
    {"a mean of 0.05 / 580 is still",
     [] {
       Map map = Map::accepting(580);
       // 0.05 / 580 is about 0.000086, just under the limit of 0.0001.
       map.set(3, 3, 0.05f, 1.0f);
       return map;
     },
     false, std::nullopt},
    {"a mean of 0.0625 / 580 = 0.000108 is motion",
     [] {
       Map map = Map::accepting(580);
       // 0.0625 is 1/16 and exact as a half, so here the mean can be compared exactly.
       map.set(3, 3, 0.0625f, 1.0f);
       return map;
     },
     true, 0.0625f / 580.0f},
    {"a negative acceptance value counts as accepted",
     [] {
       Map map;
       map.forExamined([&](int x, int y, int) { map.set(x, y, 0.0f, -1.0f); });
       return map;
     },
     false, 0.0f},
    {"acceptance 16 * 2^-24 = 9.5e-7 is not above 1e-6",
     [] {
       Map map = Map::accepting(0);
       // No texel passes here, so the count is 0 and the mean must still come out as 0 instead of
       // a division by zero.
       map.forExamined([&](int x, int y, int) { map.setAcceptedRaw(x, y, 0x0010); });
       return map;
     },
     true, 0.0f},
    {"acceptance 17 * 2^-24 = 1.01e-6 is above 1e-6",
     [] {
       Map map = Map::accepting(0);
       map.forExamined([&](int x, int y, int) { map.setAcceptedRaw(x, y, 0x0011); });
       return map;
     },
     false, 0.0f},
    {"accepted border texels do not count",
     [] {
       Map map = Map::accepting(522);
       // 522 is the last count that keeps the flag set, so a single border texel counted by
       // mistake would make 523 and clear it.
       map.forBorder([&](int x, int y) { map.set(x, y, 0.0f, 1.0f); });
       return map;
     },
     true, 0.0f},
    {"vertical motion in the border does not count",
     [] {
       Map map = Map::accepting(580);
       // One border texel in the sum would already give 7 / 580 = 0.012 and set the flag.
       map.forBorder([&](int x, int y) { map.set(x, y, 7.0f, 1.0f); });
       return map;
     },
     false, 0.0f},
};

struct StatisticsFixture : testing::Test {
  // GoogleTest makes a new fixture for each test, and a failed assertion here skips the test body.
  void SetUp() override { ASSERT_TRUE(converter.initResources(8, 4, 8, 4)); }
  void load(const Map& map) { test::writeTexture(converter.device, converter.rejectionTex, map.texels); }
  StereoConv converter{0, 0, 100};
};

TEST_F(StatisticsFixture, VerdictFromHandMadeMaps) {
  // All cases share one converter, so results of the previous case are still in its members when
  // the next one starts.
  for (const StatisticsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // The opposite of the expected verdict, so that a stage that wrote nothing fails.
    converter.sameFrameViews = !c.sameFrameViews;
    load(c.build());
    EXPECT_EQ(converter.updateMotionStatistics(), D3D_OK);
    EXPECT_EQ(converter.sameFrameViews, c.sameFrameViews);
    if (c.meanAbsMotion) {
      EXPECT_EQ(converter.meanAbsMotion, *c.meanAbsMotion);
    }
  }
}

TEST_F(StatisticsFixture, AMapThatCannotBeReadMeansBothViewsFromTheCurrentFrame) {
  struct Case {
    const char* what;
    sw::test::Op op;
    bool copyFails;
  };
  const Case cases[] = {
      {"copy fails", sw::test::Op::GetRenderTargetData, true},
      {"lock fails", sw::test::Op::LockRect, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both this map and the flag's preset stand for false, so only the failure path can produce
    // the true expected below.
    load(Map::accepting(580)); // a still picture, were it read
    converter.sameFrameViews = false;
    // Armed after load, so that no call made while writing the map can use up the fault.
    sw::test::failNthCall(c.op, 1);
    const HRESULT result = converter.updateMotionStatistics();
    sw::test::clearFaults();
    // A failed lock still returns success; only a failed copy reaches the caller as an error.
    EXPECT_EQ(FAILED(result), c.copyFails) << "the result is the copy's";
    EXPECT_TRUE(converter.sameFrameViews);
  }
}

TEST_F(StatisticsFixture, StabilityUpdateSetsTheFlatDilation) {
  // Any start value other than 8 will do; it proves that updateStability writes the member.
  converter.flatDilation = 0.25f;
  converter.updateStability();
  EXPECT_EQ(converter.flatDilation, 8.0f);
}

TEST(MotionStatistics, EveryFrameHandsTheSynthesisAFlatDilationOf8) {
  test::ConverterHandle handle(0, 0, 100);
  ASSERT_EQ(handle.began(), 1);
  test::Bitmap input(16, 9);
  test::Bitmap output(16, 9);
  for (int frame = 0; frame < 2; ++frame) {
    // Reset before each frame, so the second frame cannot pass on the 8 left by the first.
    handle.converter().flatDilation = 3.0f;
    ASSERT_EQ(handle.apply(input, output), 1);
    float dilation = 0;
    // Read back from the effect as well as the member, since the passes see only the parameter. At
    // depth 100 the low-strength rule does not scale it.
    handle.converter().effect->GetFloat("gFlatDilation", &dilation);
    EXPECT_EQ(dilation, 8.0f) << "frame " << frame;
    EXPECT_EQ(handle.converter().flatDilation, 8.0f);
  }
}

} // namespace
