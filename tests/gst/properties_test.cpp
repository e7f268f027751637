// Property values GStreamer refuses, and library failures on the bus.
#include <gtest/gtest.h>

#include "tests/gst/element_fixture.h"

namespace gsttest {
namespace {

// Works on a bare element outside any pipeline, so only the setting and reading of properties is
// exercised and no frame is converted.
class Properties : public ::testing::Test {
 protected:
  void SetUp() override { element_ = gst_element_factory_make("stereoconv", nullptr); ASSERT_NE(element_, nullptr); }
  void TearDown() override { gst_object_unref(element_); }

  // Reads a property as text. The empty GValue takes on the property's own type, so one helper
  // serves enums, which serialise to their short names, and numbers alike.
  std::string valueOf(const char* name) {
    GValue value = G_VALUE_INIT;
    g_object_get_property(G_OBJECT(element_), name, &value);
    gchar* text = gst_value_serialize(&value);
    // Copied before g_free releases the serialised string.
    std::string result = text;
    g_free(text);
    g_value_unset(&value);
    return result;
  }

  GstElement* element_ = nullptr;
};

TEST_F(Properties, DefaultToAnAnaglyphAtFullDepthWithTheFieldFromTheCaps) {
  EXPECT_EQ(valueOf("format"), "red-cyan");
  EXPECT_EQ(valueOf("depth"), "100");
  EXPECT_EQ(valueOf("field"), "auto");
  // The spec belongs to the class and is not released here.
  GParamSpec* depth = g_object_class_find_property(G_OBJECT_GET_CLASS(element_), "depth");
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(G_PARAM_SPEC_UINT(depth)->minimum, 0u);
  EXPECT_EQ(G_PARAM_SPEC_UINT(depth)->maximum, 100u);
}

TEST_F(Properties, TakeTheToolsNames) {
  // The order matters: each value differs from the one the property held before it, so a setter
  // that did nothing would fail. That is why the defaults red-cyan and auto come after other
  // values.
  const std::pair<const char*, const char*> values[] = {
      {"format", "sbs"}, {"format", "sbs-swapped"}, {"format", "sbs-full"}, {"format", "sbs-full-swapped"},
      {"format", "red-cyan"}, {"field", "none"}, {"field", "top"}, {"field", "bottom"}, {"field", "auto"},
      {"depth", "0"}, {"depth", "60"}};
  for (const auto& [name, value] : values) {
    gst_util_set_object_arg(G_OBJECT(element_), name, value);
    EXPECT_EQ(valueOf(name), value) << name;
  }
}

TEST_F(Properties, RefuseValuesOutsideTheirRangeOrNames) {
  // Start away from the defaults, so that a refused value which reset the property would show as
  // well as one that was stored.
  gst_util_set_object_arg(G_OBJECT(element_), "format", "sbs");
  gst_util_set_object_arg(G_OBJECT(element_), "depth", "60");
  const std::pair<const char*, const char*> bad[] = {
      {"format", "top-bottom"}, {"format", "3d"}, {"field", "left"}, {"depth", "101"}, {"depth", "-1"}};
  for (const auto& [name, value] : bad) gst_util_set_object_arg(G_OBJECT(element_), name, value);
  // GLib warns about the out-of-range depth and keeps the old value.
  g_object_set(element_, "depth", 150u, nullptr);
  EXPECT_EQ(valueOf("format"), "sbs");
  EXPECT_EQ(valueOf("depth"), "60");
  EXPECT_EQ(valueOf("field"), "auto");
}

TEST(LaunchLine, WithAnUnknownFormatIsRefused) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch("videotestsrc ! stereoconv format=top-bottom ! fakesink", &error);
  ASSERT_NE(error, nullptr);
  // The exact code matters: a launch line that failed because the element was not found would also
  // set an error.
  EXPECT_TRUE(g_error_matches(error, GST_PARSE_ERROR, GST_PARSE_ERROR_COULD_NOT_SET_PROPERTY)) << error->message;
  g_error_free(error);
  // The parser can return a pipeline along with an error, and the caller then owns it.
  if (pipeline) gst_object_unref(pipeline);
}

struct FailureCase {
  const char* format;
  int width, height;
  const char* message;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.format; }


class LibraryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LibraryFailure, PostsAnElementErrorNamingTheSizes) {
  const FailureCase& c = GetParam();
  ElementPipeline pipeline(std::string("format=") + c.format);
  pipeline.setInputCaps(c.width, c.height);
  // The whole text is compared, and a frame that came through gives an empty string, which fails
  // too. In the sbs-full case the 4100-pixel input fits the device, but the output of 2 * 4100 =
  // 8200 exceeds 8192.
  EXPECT_EQ(pipeline.convertExpectingError(panningPicture(c.width, c.height, 0)), c.message);
}

// The device holds textures of at most 8192 texels a side.
INSTANTIATE_TEST_SUITE_P(
    SizesBeyondTheDevice, LibraryFailure,
    ::testing::Values(
        FailureCase{"red-cyan", 9000, 4, "element: Could not convert a 9000x4 frame into a 9000x4 stereo frame."},
        FailureCase{"sbs-full", 4100, 4, "element: Could not convert a 4100x4 frame into a 8200x4 stereo frame."}));

} // namespace
} // namespace gsttest
