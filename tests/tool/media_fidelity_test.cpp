// What a media file keeps through the tool besides its converted picture:
// 3-D signalling, streams, tags, geometry, timing; checked with ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/tool_test_support.h"

namespace {

using namespace tooltest;

class MediaFidelity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new ScratchDir;
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=0.5", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", clip("clip.mp4")});
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  static std::string clip(const std::string& name) { return clips_->path(name); }

  void convert(const std::string& input, const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{input, out.path(output)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramResult result = runTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  }

  ScratchDir out;

 private:
  static ScratchDir* clips_;
};
ScratchDir* MediaFidelity::clips_ = nullptr;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(MediaFidelity, SideBySideOutputsCarryTheirStereoLayout) {
  struct Case {
    const char* format;
    const char* output;
    const char* stream; // the stream's side data as ffprobe shows it; empty: none
    bool frames;        // the frame-packing SEI seen on the decoded frames
    const char* aspect; // the sample aspect ratio
  };
  const std::string sideBySide = "side_data_type=Stereo 3D|type=side by side|inverted=0";
  const std::string swapped = "side_data_type=Stereo 3D|type=side by side|inverted=1";
  const Case cases[] = {
      // Half-width views: each pixel of a view stands for two across.
      {"sbs", "sbs.mkv", sideBySide.c_str(), true, "2:1"},
      {"sbs-swapped", "swapped.mkv", swapped.c_str(), false, "2:1"},
      {"sbs-full", "full.mkv", sideBySide.c_str(), true, "1:1"},
      {"sbs-full-swapped", "full-swapped.webm", swapped.c_str(), false, "1:1"},
      // MP4's st3d box holds no order of the views: only left eye left.
      {"sbs", "sbs.mp4", sideBySide.c_str(), true, "2:1"},
      {"sbs-full", "full.mp4", sideBySide.c_str(), true, "1:1"},
      {"sbs-full-swapped", "full-swapped.mp4", "", false, "1:1"},
      {"red-cyan", "anaglyph.mkv", "", false, "1:1"},
      {"red-cyan", "anaglyph.mp4", "", false, "1:1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    convert(clip("clip.mp4"), test.output, {"--format", test.format});
    const std::string streams = runFfprobe({"-select_streams", "v", "-show_entries",
                                            "stream=sample_aspect_ratio:stream_side_data=side_data_type,type,inverted",
                                            "-of", "compact", out.path(test.output)});
    EXPECT_TRUE(contains(streams, std::string("sample_aspect_ratio=") + test.aspect)) << streams;
    if (*test.stream)
      EXPECT_TRUE(contains(streams, test.stream)) << streams;
    else
      EXPECT_FALSE(contains(streams, "Stereo 3D")) << streams;
    const std::string frames = runFfprobe({"-select_streams", "v", "-show_entries", "frame_side_data=side_data_type",
                                           "-of", "compact", out.path(test.output)});
    EXPECT_EQ(contains(frames, "Stereo 3D"), test.frames) << frames;
  }
}

} // namespace
