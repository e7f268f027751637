/*
 * Feeds the same synthetic pictures either to the library directly or through a GStreamer pipeline
 * around the element, and hands both results back as top-down BGR rows without padding, so that
 * they can be compared byte by byte. The library path wraps pictures in bottom-up bitmaps; the
 * pipeline path copies them into buffers with GStreamer's own row stride. A pipeline needs its
 * input caps set before the first frame, and then each conversion pushes one buffer and waits for
 * one sample. Timestamps run on from frame to frame until a seek restarts them.
 */
#include "tests/gst/element_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <ze2Zez3OZarozo.h>

#include "gst/gststereoconv.h"

namespace gsttest {
namespace {

// 40 ms, which has to agree with the framerate of 25/1 that setInputCaps announces.
constexpr GstClockTime kFrameDuration = GST_SECOND / 25;
constexpr std::size_t kHeaderBytes = 40;

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    // The launch line finds stereoconv by its factory name, so it must be registered after
    // gst_init and before the first pipeline is built.
    ASSERT_TRUE(gst_stereoconv_register(nullptr));
  }
  // GStreamer cannot be used again in the process after this, hence an environment around all
  // tests rather than a fixture for each.
  void TearDown() override { gst_deinit(); }
};

// The variable exists for its initializer, which adds the environment before the tests run.
// GoogleTest owns the object and deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// Lowest byte first whatever the host's byte order: 40 is stored as 28 00 00 00 in hexadecimal.
void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A packed bitmap: 40-byte header, the bottom row first, rows not padded.
std::vector<std::uint8_t> bitmapOf(int width, int height, const std::uint8_t* topDownRows) {
  // A width of 50 gives rows of 150 bytes, where an ordinary bitmap file would pad them to 152.
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> bitmap(kHeaderBytes + row * static_cast<std::size_t>(height), 0);
  put32(&bitmap[0], 40);
  put32(&bitmap[4], static_cast<std::uint32_t>(width));
  put32(&bitmap[8], static_cast<std::uint32_t>(height));
  // Planes and bits per pixel are 16-bit fields; their high bytes are already zero from the
  // allocation.
  bitmap[12] = 1;
  bitmap[14] = 24;
  // Null leaves the pixels zero, for an output bitmap of which only the header matters beforehand.
  if (topDownRows)
    for (int y = 0; y < height; ++y)
      std::memcpy(&bitmap[kHeaderBytes + row * static_cast<std::size_t>(height - 1 - y)],
                  topDownRows + row * static_cast<std::size_t>(y), row);
  return bitmap;
}

// The inverse of bitmapOf. The size comes from the arguments, not from the header, so it must be
// the one the bitmap was made with.
Picture pictureOf(const std::vector<std::uint8_t>& bitmap, int width, int height) {
  Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3 * height)};
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    std::memcpy(&picture.bgr[row * static_cast<std::size_t>(y)],
                &bitmap[kHeaderBytes + row * static_cast<std::size_t>(height - 1 - y)], row);
  return picture;
}

} // namespace

Picture panningPicture(int width, int height, int frame) {
  // At least one pixel, so that narrow pictures move too: a width of 60 gives 1, a width of 128
  // gives 4.
  const int step = std::max(1, width / 32);
  // Smooth blobs of colour that the block search follows, seen through a
  // window that moves right as the frames go on.
  Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3 * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Column x of one frame shows what column x + step showed in the frame before. The values
      // stay within 128 plus or minus 110, so the cast to a byte cannot overflow.
      const double u = (x + frame * step) / 7.0, v = y / 5.0;
      for (int c = 0; c < 3; ++c)
        picture.bgr[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(128 + 60 * std::sin(u * (1 + 0.3 * c) + v) + 50 * std::cos(v * (1 + 0.2 * c) - 0.5 * u));
    }
  return picture;
}

Picture interlacedPicture(int width, int height, int frame) {
  Picture picture = panningPicture(width, height, frame);
  // The two fields differ: every other row is brighter.
  for (int y = 1; y < height; y += 2)
    for (int i = 0; i < width * 3; ++i) {
      std::uint8_t& byte = picture.bgr[static_cast<std::size_t>(y) * width * 3 + i];
      // The cap is needed: a byte of 238 plus 40 would wrap round to 22.
      byte = static_cast<std::uint8_t>(std::min(255, byte + 40));
    }
  return picture;
}

LibraryConverter::LibraryConverter(int outputMode, int fieldMode, unsigned int depthPercent) {
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
  // used in a constructor.
  EXPECT_TRUE(roVI3D_ApplyBegin(&converter_, outputMode, fieldMode, depthPercent));
}

LibraryConverter::~LibraryConverter() { roVI3D_ApplyEnd(converter_); }

// The caller supplies the output size, which goes into the header of the output bitmap before the
// call.
Picture LibraryConverter::convert(const Picture& input, int outputWidth, int outputHeight) {
  const std::vector<std::uint8_t> in = bitmapOf(input.width, input.height, input.bgr.data());
  std::vector<std::uint8_t> out = bitmapOf(outputWidth, outputHeight, nullptr);
  void* const outputImage = out.data();
  EXPECT_TRUE(roVI3D_Apply(converter_, in.data(), &outputImage));
  return pictureOf(out, outputWidth, outputHeight);
}

ElementPipeline::ElementPipeline(const std::string& properties) {
  GError* error = nullptr;
  // Time format suits the timestamps that push sets, a seekable stream lets seek() reach the
  // source, and sync=false delivers frames without waiting for the clock.
  const std::string description = "appsrc name=source format=time stream-type=seekable ! stereoconv name=element " +
                                  properties + " ! appsink name=sink sync=false";
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  // The parser can report an error and still return a pipeline, so the error is what gets tested.
  if (error) {
    ADD_FAILURE() << description << ": " << error->message;
    g_error_free(error);
  }
  // Each lookup by name returns a new reference, which the destructor releases.
  source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "source");
  element_ = gst_bin_get_by_name(GST_BIN(pipeline_), "element");
  sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  // A seek of the source is always granted: the test pushes what follows it.
  g_signal_connect(source_, "seek-data", G_CALLBACK(+[](GstAppSrc*, guint64, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // The change to playing completes only when data reaches the sink, so it is not waited for here.
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

ElementPipeline::~ElementPipeline() {
  // The elements must be stopped before their last references go.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (outputCaps_) gst_caps_unref(outputCaps_);
  gst_object_unref(sink_);
  gst_object_unref(element_);
  gst_object_unref(source_);
  gst_object_unref(pipeline_);
}

void ElementPipeline::setInputCaps(int width, int height, const std::string& extra) {
  std::string text = "video/x-raw, format=BGR, width=" + std::to_string(width) + ", height=" + std::to_string(height) +
                     ", framerate=25/1";
  if (!extra.empty()) text += ", " + extra;
  GstCaps* caps = gst_caps_from_string(text.c_str());
  gst_app_src_set_caps(GST_APP_SRC(source_), caps);
  gst_caps_unref(caps);
}

bool ElementPipeline::push(const Picture& input) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, static_cast<guint>(input.width),
                            static_cast<guint>(input.height));
  // GStreamer rounds a BGR row up to a multiple of four bytes, so the buffer can be larger than
  // the picture and is filled row by row.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  const std::size_t row = static_cast<std::size_t>(input.width) * 3;
  for (int y = 0; y < input.height; ++y)
    std::memcpy(map.data + static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) * y,
                &input.bgr[row * static_cast<std::size_t>(y)], row);
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_PTS(buffer) = nextTimestamp_;
  GST_BUFFER_DURATION(buffer) = kFrameDuration;
  nextTimestamp_ += kFrameDuration;
  // The push takes over the buffer even when it is refused, so it is not released here.
  return gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) == GST_FLOW_OK;
}

Picture ElementPipeline::convert(const Picture& input) {
  if (!push(input)) {
    ADD_FAILURE() << "appsrc refused the frame";
    return {};
  }
  // The time limit turns a frame that never comes into a test failure instead of a hang.
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 20 * GST_SECOND);
  if (!sample) {
    ADD_FAILURE() << "no output frame";
    return {};
  }
  if (outputCaps_) gst_caps_unref(outputCaps_);
  // The caps belong to the sample, which is released below; the extra reference keeps them for
  // outputCaps().
  outputCaps_ = gst_caps_ref(gst_sample_get_caps(sample));
  GstVideoInfo info;
  EXPECT_TRUE(gst_video_info_from_caps(&info, outputCaps_));
  // The size is read from the negotiated caps because some formats double the width.
  Picture output{GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), {}};
  const std::size_t row = static_cast<std::size_t>(output.width) * 3;
  output.bgr.resize(row * static_cast<std::size_t>(output.height));
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
  for (int y = 0; y < output.height; ++y)
    std::memcpy(&output.bgr[row * static_cast<std::size_t>(y)],
                static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                    static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)) * y,
                row);
  gst_video_frame_unmap(&frame);
  gst_sample_unref(sample);
  return output;
}

void ElementPipeline::seek() {
  // The flush discards frames still under way. If the seek fails, the assertion returns and the
  // timestamps run on.
  ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0));
  nextTimestamp_ = 0;
}

std::string ElementPipeline::convertExpectingError(const Picture& input) {
  // Success only means that the frame was queued; the conversion fails later on a streaming thread
  // and reports through the bus.
  if (!push(input)) return "appsrc refused the frame";
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Messages of other types are dropped while waiting. With no error within ten seconds the result
  // is an empty string.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
  std::string text;
  if (message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    // The prefix is the name of the object that posted the error, so a test can tell the
    // converter, named element, from the source. The text is copied before the error is freed.
    text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " + error->message;
    g_error_free(error);
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  return text;
}

} // namespace gsttest
