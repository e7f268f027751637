// What a media file keeps through the tool besides its converted picture:
// 3-D signalling, streams, tags, geometry, timing; checked with ffprobe.
#include <unistd.h>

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
    // One second at 24 frames/s with AAC audio.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a", "aac", clip("sound.mp4")});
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

TEST_F(MediaFidelity, ContainersKeepCodecsFrameRateAndDurations) {
  struct Case {
    const char* output;
    const char* videoCodec;
    const char* audioCodec;
  };
  // Transport streams take H.264 and AAC though FFmpeg cannot say so up front;
  // AVI gets one index entry per frame.
  const Case cases[] = {
      {"out.ts", "h264", "aac"}, {"out.m2ts", "h264", "aac"}, {"out.avi", "h264", "aac"},
      {"out.mkv", "h264", "aac"}, {"out.mp4", "h264", "aac"},
  };
  const MediaInfo source = probeMedia(clip("sound.mp4"));
  ASSERT_EQ(source.videoFrames, 24);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    convert(clip("sound.mp4"), test.output, {});
    const MediaInfo info = probeMedia(out.path(test.output));
    EXPECT_EQ(info.videoCodec, test.videoCodec);
    EXPECT_EQ(info.audioCodec, test.audioCodec);
    EXPECT_EQ(info.videoFrames, 24);
    ASSERT_GT(info.frameRateDen, 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(info.frameRateNum) / info.frameRateDen, 24.0);
    // Within one frame of the input's audio.
    EXPECT_NEAR(info.audioSeconds, source.audioSeconds, 1.0 / 24) << info.audioSeconds;
  }
  const std::string avi = runFfprobe({"-select_streams", "v", "-show_entries", "stream=time_base,nb_frames", "-of",
                                      "compact", out.path("out.avi")});
  EXPECT_TRUE(contains(avi, "time_base=1/24|nb_frames=24")) << avi;
}

TEST_F(MediaFidelity, TheInputIsNeverTheOutput) {
  const std::string input = out.path("in.mp4");
  runFfmpeg({"-i", clip("clip.mp4"), "-c", "copy", input});
  const std::vector<std::uint8_t> original = readFile(input);
  ASSERT_EQ(symlink(input.c_str(), out.path("symlink.mp4").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), out.path("hardlink.mp4").c_str()), 0);
  const std::string names[] = {input, out.path("symlink.mp4"), out.path("hardlink.mp4"), out.path("./in.mp4")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const ProgramResult result = runTool({"-y", input, name});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errorOutput, "stereoconv: " + name + ": is the input file " + input + ": the output must be another file\n");
  }
  EXPECT_EQ(readFile(input), original);
  EXPECT_EQ(out.entries(), (std::vector<std::string>{"hardlink.mp4", "in.mp4", "symlink.mp4"}));
}

TEST_F(MediaFidelity, AudioOnlyContainersAreRefused) {
  for (const char* name : {"x.mp3", "x.flac"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = runTool({clip("sound.mp4"), out.path(name)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.errorOutput, "holds audio and a cover picture, no video")) << result.errorOutput;
    EXPECT_TRUE(out.entries().empty());
  }
}

TEST_F(MediaFidelity, FfmpegDiagnosticsReachStderrAtTheChosenLevel) {
  // A transport stream with a run of its packets overwritten: the decoder
  // reports damage as errors.
  const std::string damaged = out.path("damaged.ts");
  runFfmpeg({"-i", clip("sound.mp4"), "-c", "copy", damaged});
  std::vector<std::uint8_t> bytes = readFile(damaged);
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 6000; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  writeFile(damaged, bytes);
  struct Case {
    std::vector<std::string> options;
    bool shown;
  };
  const Case cases[] = {{{}, true}, {{"-v", "error"}, true}, {{"-v", "quiet"}, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.options.empty() ? "default" : test.options[1]);
    std::vector<std::string> arguments{"-y", damaged, out.path("out.mkv")};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const ProgramResult result = runTool(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(!result.errorOutput.empty(), test.shown) << result.errorOutput;
    // One line each, every one naming the input.
    std::size_t start = 0;
    while (start < result.errorOutput.size()) {
      const std::size_t end = result.errorOutput.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(result.errorOutput.compare(start, 12 + damaged.size() + 2, "stereoconv: " + damaged + ": "), 0)
          << result.errorOutput.substr(start, end - start);
      start = end + 1;
    }
  }
}

} // namespace
