// The source caps of each format: size, multiview mode and flags, as
// GStreamer's multiview support and matroskamux read them.
#include <gst/base/gstbasetransform.h>
#include <gtest/gtest.h>

#include "tests/gst/element_fixture.h"

namespace gsttest {
namespace {

// The flags are a plain unsigned int because two flags joined with | give an integer in C++, not a
// value of the enumeration.
struct CapsCase {
  const char* format;
  int outputWidth;  // for a 60 x 40 input
  GstVideoMultiviewMode mode;
  unsigned int flags;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CapsCase. Without it a failure prints the raw bytes of the struct.
void PrintTo(const CapsCase& c, std::ostream* out) { *out << c.format; }


class SourceCaps : public ::testing::TestWithParam<CapsCase> {};

// Source caps exist only once data flows, so one frame is converted first and the caps are taken
// from the sample it produced.
TEST_P(SourceCaps, GiveTheSizeAndTheMultiviewLayoutOfTheFormat) {
  const CapsCase& c = GetParam();
  ElementPipeline pipeline(std::string("format=") + c.format);
  // Interlaced input with pixels that are not square: the first must be replaced in the output
  // caps, the second must come through unchanged.
  pipeline.setInputCaps(60, 40, "interlace-mode=interleaved, field-order=top-field-first, pixel-aspect-ratio=4/3");
  pipeline.convert(panningPicture(60, 40, 0));
  // Stays null when no frame arrived, and the parsing below needs real caps.
  ASSERT_NE(pipeline.outputCaps(), nullptr);

  GstVideoInfo info;
  ASSERT_TRUE(gst_video_info_from_caps(&info, pipeline.outputCaps()));
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), c.outputWidth);
  EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 40);
  EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_BGR);
  EXPECT_EQ(GST_VIDEO_INFO_MULTIVIEW_MODE(&info), c.mode);
  EXPECT_EQ(static_cast<unsigned int>(GST_VIDEO_INFO_MULTIVIEW_FLAGS(&info)), c.flags);
  // One field of interlaced input becomes whole progressive frames.
  EXPECT_EQ(GST_VIDEO_INFO_INTERLACE_MODE(&info), GST_VIDEO_INTERLACE_MODE_PROGRESSIVE);
  // The ratio stays 4/3 even where the width doubles to 120; a squeezed pair is marked by the
  // half-aspect flag instead.
  EXPECT_EQ(GST_VIDEO_INFO_PAR_N(&info), 4);
  EXPECT_EQ(GST_VIDEO_INFO_PAR_D(&info), 3);
  EXPECT_EQ(GST_VIDEO_INFO_FPS_N(&info), 25);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, SourceCaps,
    ::testing::Values(
        CapsCase{"red-cyan", 60, GST_VIDEO_MULTIVIEW_MODE_MONO, GST_VIDEO_MULTIVIEW_FLAGS_NONE},
        CapsCase{"sbs", 60, GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE, GST_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT},
        CapsCase{"sbs-swapped", 60, GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE,
                 GST_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT | GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST},
        CapsCase{"sbs-full", 120, GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE, GST_VIDEO_MULTIVIEW_FLAGS_NONE},
        CapsCase{"sbs-full-swapped", 120, GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE,
                 GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so
      // sbs-full-swapped becomes sbs_full_swapped.
      std::string name = info.param.format;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// Caps turned both ways, as the base class does for the queries of the
// elements up- and downstream.
struct QueryCase {
  const char* format;
  const char* peerCaps;  // caps on one side
  // GST_PAD_SINK asks which output caps follow from an input, GST_PAD_SRC which input caps can
  // give an output.
  GstPadDirection from;  // the pad they are on
  const char* expected;  // the caps that fit them on the other side
};
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.format; }


class CapsQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(CapsQuery, MapsTheWidthOfFullWidthPairsBothWays) {
  const QueryCase& c = GetParam();
  GstElement* element = gst_element_factory_make("stereoconv", nullptr);
  ASSERT_NE(element, nullptr);
  gst_util_set_object_arg(G_OBJECT(element), "format", c.format);
  GstCaps* offered = gst_caps_from_string(c.peerCaps);
  // The class method is called directly, without a pipeline or linked pads. The null filter leaves
  // the result unrestricted, and the returned caps belong to the caller, as do the two parsed
  // ones.
  GstCaps* transformed =
      GST_BASE_TRANSFORM_GET_CLASS(element)->transform_caps(GST_BASE_TRANSFORM(element), c.from, offered, nullptr);
  GstCaps* expected = gst_caps_from_string(c.expected);
  // Compares the sets of formats rather than their text, so the order of the fields does not
  // matter.
  EXPECT_TRUE(gst_caps_is_equal(transformed, expected))
      << gst_caps_to_string(transformed) << " instead of " << c.expected;
  gst_caps_unref(expected);
  gst_caps_unref(transformed);
  gst_caps_unref(offered);
  gst_object_unref(element);
}

// Towards the source a full pair doubles the width: 1 becomes 2, and the upper bound stays at the
// largest int instead of overflowing. Towards the sink it halves: 7 is odd and drops out, 8 and 30
// give 4 and 15, and the range 3 to 9 gives 2 to 4, its lower end rounded up and its upper end
// down. The multiview and interlace fields go in that direction, since they describe only the
// output.
INSTANTIATE_TEST_SUITE_P(
    Directions, CapsQuery,
    ::testing::Values(
        QueryCase{"sbs-full", "video/x-raw, format=BGR, width=[ 1, 2147483647 ], height=10", GST_PAD_SINK,
                  "video/x-raw, format=BGR, width=[ 2, 2147483647 ], height=10, interlace-mode=progressive, "
                  "multiview-mode=side-by-side, multiview-flags=(GstVideoMultiviewFlagsSet)0:ffffffff"},
        QueryCase{"sbs-full", "video/x-raw, format=BGR, width={ 7, 8, 30 }, height=10, multiview-mode=mono",
                  GST_PAD_SRC, "video/x-raw, format=BGR, width={ 4, 15 }, height=10"},
        QueryCase{"sbs-full", "video/x-raw, format=BGR, width=[ 3, 9 ], height=10", GST_PAD_SRC,
                  "video/x-raw, format=BGR, width=[ 2, 4 ], height=10"},
        QueryCase{"sbs", "video/x-raw, format=BGR, width=7, height=10, interlace-mode=interleaved", GST_PAD_SINK,
                  "video/x-raw, format=BGR, width=7, height=10, interlace-mode=progressive, "
                  "multiview-mode=side-by-side, multiview-flags=(GstVideoMultiviewFlagsSet)4000:ffffffff"},
        QueryCase{"red-cyan", "video/x-raw, format=BGR, width=7, height=10, interlace-mode=progressive, "
                              "multiview-mode=mono",
                  GST_PAD_SRC, "video/x-raw, format=BGR, width=7, height=10"}));

} // namespace
} // namespace gsttest
