// The stereo layouts made from the full-width pair: each one against the
// ffmpeg tool's own stereo3d filter run on the pair the program writes for
// the same input, their sizes, frame-sequential timing, and the preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <ze2Zez3OZarozo.h>

#include "tests/tool/tool_test_support.h"
#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/converter.h"
#include "tools/stereoconv/options.h"
#include "tools/stereoconv/preview.h"
#include "tools/stereoconv/stereo_layout.h"
#include "tools/stereoconv/tool_error.h"

namespace {

using namespace tooltest;
using stereoconv::FrameSize;
using stereoconv::StereoLayout;

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kFrames = 24;

std::string sizeText(FrameSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

class Layouts : public ClipSuite<Layouts> {
 public:
  static void makeClips() {
    // A moving picture, so that the converter's two eyes differ, kept
    // lossless so that the program and the ffmpeg tool read the same pixels.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=1", "-c:v", "ffv1", clip("clip.mkv")});
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
               "aac", "-shortest", clip("sound.mp4")});
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90", "-frames:v", "1", clip("still.png")});
  }

  // Runs the program; fails the test when it fails.
  void convert(const std::string& input, const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{input, output, "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramResult result = runTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  }

  // Every picture of a file as packed BGR24, one after another, through the
  // ffmpeg tool with `filter` (may be empty) and at most `frames` pictures.
  std::vector<std::uint8_t> pixels(const std::string& input, const std::string& filter, bool loop = false,
                                   int frames = 0) {
    const std::string raw = out.path("pixels-" + std::to_string(rawCount_++) + ".bgr");
    std::vector<std::string> arguments;
    if (loop) arguments = {"-loop", "1"};
    arguments.insert(arguments.end(), {"-i", input});
    if (!filter.empty()) arguments.insert(arguments.end(), {"-vf", filter});
    if (frames > 0) arguments.insert(arguments.end(), {"-frames:v", std::to_string(frames)});
    arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24", raw});
    runFfmpeg(arguments);
    return readFile(raw);
  }


 private:
  int rawCount_ = 0;
};

// The output frame of each layout for a 160 x 90 input, worked out from the
// layouts' rules: the eyes are 160 x 90, or 160 x 45 where a layout fits two
// eyes' rows into one picture height, or 80 x 90 for two eyes' columns.
const std::map<std::string, FrameSize> kFrameSizes = {
    {"red-cyan-dubois", {160, 90}},      {"red-cyan-gray", {160, 90}},      {"red-cyan-half", {160, 90}},
    {"green-magenta-dubois", {160, 90}}, {"amber-blue-dubois", {160, 90}}, {"tb", {160, 90}},
    {"tb-swapped", {160, 90}},           {"tb-full", {160, 180}},          {"tb-full-swapped", {160, 180}},
    {"rows", {160, 90}},                 {"columns", {160, 90}},           {"frames", {160, 90}},
    {"left", {160, 90}},                 {"right", {160, 90}},
};

TEST_F(Layouts, EveryLayoutOfAClipIsStereo3dOnTheProgramsOwnPair) {
  ASSERT_EQ(kFrameSizes.size(), stereoconv::stereoLayouts().size());
  for (const StereoLayout& layout : stereoconv::stereoLayouts()) {
    SCOPED_TRACE(layout.name);
    const FrameSize eyes = stereoconv::layoutEyeSize(layout, {kWidth, kHeight});
    const std::string pair = out.path(std::string("pair-") + layout.name + ".apng");
    const std::string made = out.path(std::string(layout.name) + ".apng");
    convert(clip("clip.mkv"), pair, {"--format", "sbs-full", "--size", sizeText(eyes)});
    convert(clip("clip.mkv"), made, {"--format", layout.name});

    const MediaInfo info = probeMedia(made);
    EXPECT_EQ(info.width, kFrameSizes.at(layout.name).width);
    EXPECT_EQ(info.height, kFrameSizes.at(layout.name).height);
    const std::vector<std::uint8_t> got = pixels(made, "");
    const std::size_t frameBytes = static_cast<std::size_t>(info.width) * info.height * 3;
    ASSERT_EQ(got.size(), frameBytes * kFrames * layout.frameRateFactor);

    const std::vector<std::uint8_t> expected = pixels(pair, std::string("stereo3d=sbsl:") + layout.stereo3dOutput);
    if (layout.frameRateFactor == 1) {
      EXPECT_TRUE(got == expected);
    } else {
      // stereo3d sends a pair's two eyes when the next pair arrives, so the
      // ffmpeg tool's run ends one pair short; the program gives the last one
      // too. Eye after eye, the frames are the top-bottom stacks of the pairs.
      ASSERT_EQ(expected.size(), got.size() - 2 * frameBytes);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
      EXPECT_TRUE(got == pixels(pair, "stereo3d=sbsl:abl"));
    }
  }
}

TEST_F(Layouts, EveryLayoutOfAStillIsStereo3dOnTheProgramsOwnPair) {
  for (const StereoLayout& layout : stereoconv::stereoLayouts()) {
    SCOPED_TRACE(layout.name);
    const FrameSize eyes = stereoconv::layoutEyeSize(layout, {kWidth, kHeight});
    const std::string pair = out.path(std::string("pair-") + layout.name + ".png");
    const std::string made = out.path(std::string(layout.name) + ".png");
    convert(clip("still.png"), pair, {"--format", "sbs-full", "--size", sizeText(eyes)});
    convert(clip("still.png"), made, {"--format", layout.name});
    const MediaInfo info = probeMedia(made);
    EXPECT_EQ(info.width, kFrameSizes.at(layout.name).width);
    EXPECT_EQ(info.height, kFrameSizes.at(layout.name).height);
    // The pair repeated, so that frame-sequential output shows its first
    // picture, the left eye, as the still does.
    const std::vector<std::uint8_t> expected =
        pixels(pair, std::string("stereo3d=sbsl:") + layout.stereo3dOutput, true, 1);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(pixels(made, "") == expected);
  }
}

TEST_F(Layouts, FrameSequentialDoublesFramesAndRateAndKeepsTheAudio) {
  const std::string made = out.path("frames.mkv");
  convert(clip("sound.mp4"), made, {"--format", "frames"});
  const MediaInfo info = probeMedia(made);
  EXPECT_EQ(info.videoFrames, 2 * kFrames);
  ASSERT_GT(info.frameRateDen, 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(info.frameRateNum) / info.frameRateDen, 48.0);
  EXPECT_EQ(info.audioCodec, "aac");
  EXPECT_NEAR(info.audioSeconds, 1.0, 0.03);
  // The frames follow each other at 1/48 s and together last as long as the
  // source: framemd5 lists stream, dts, pts, duration in the frames' time base.
  const std::string listing = out.path("frames.framemd5");
  runFfmpeg({"-i", made, "-map", "0:v", "-f", "framemd5", listing});
  const std::vector<std::uint8_t> bytes = readFile(listing);
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_NE(text.find("#tb 0: 1/48"), std::string::npos) << text;
  std::vector<long> times;
  for (std::size_t line = text.find("\n0,"); line != std::string::npos; line = text.find("\n0,", line + 1)) {
    long dts = 0, pts = 0, duration = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + line + 1, "0, %ld, %ld, %ld", &dts, &pts, &duration), 3);
    EXPECT_EQ(duration, 1);
    times.push_back(pts);
  }
  ASSERT_EQ(times.size(), static_cast<std::size_t>(2 * kFrames));
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i], times[i - 1] + 1);
}

TEST_F(Layouts, OutputsCarryTheStereoLayoutWhereTheContainerHasACode) {
  const StereoSignallingCase cases[] = {
      // Half-height views: each pixel of a view stands for two rows.
      {"tb", "tb.mkv", "type=top and bottom|inverted=0", true, "1:2"},
      // libx264's frame packing has no form for the right eye first.
      {"tb-swapped", "tb-swapped.mkv", "type=top and bottom|inverted=1", false, "1:2"},
      {"tb-full", "tb-full.mp4", "type=top and bottom|inverted=0", true, "1:1"},
      {"rows", "rows.mkv", "type=interleaved lines|inverted=0", true, "1:1"},
      {"columns", "columns.mkv", "type=interleaved columns|inverted=0", true, "1:1"},
      {"frames", "frames.mkv", "type=frame alternate|inverted=0", true, "1:1"},
      // MP4's st3d box names neither swapped views nor interleaved or
      // frame-sequential layouts; the frames still say it.
      {"tb-swapped", "tb-swapped.mp4", "", false, "1:2"},
      {"rows", "rows.mp4", "", true, "1:1"},
      {"frames", "frames.mp4", "", true, "1:1"},
      {"red-cyan-dubois", "dubois.mkv", "", false, "1:1"},
      {"left", "left.mkv", "", false, "1:1"},
  };
  for (const StereoSignallingCase& test : cases) {
    SCOPED_TRACE(test.output);
    const std::vector<std::string> arguments{clip("sound.mp4"), out.path(test.output), "--format", test.format};
    const ProgramResult result = runTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(result.errorOutput, "");
    expectStereoSignalling(out.path(test.output), test.stream, test.frames, test.aspect);
  }
}

TEST_F(Layouts, RawFramesGetTheLayoutToo) {
  const FrameSize input{16, 8};
  std::vector<std::uint8_t> frames(static_cast<std::size_t>(input.width) * input.height * 3 * 3);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::uint8_t>(i * 7);
  writeFile(out.path("in.bgr"), frames);
  const struct {
    const char* format;
    std::size_t bytes; // three 16 x 8 frames in the layout
  } cases[] = {
      {"tb-full", 3 * 16 * 16 * 3},
      {"frames", 6 * 16 * 8 * 3},
      {"columns", 3 * 16 * 8 * 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.format);
    convert(out.path("in.bgr"), out.path(std::string(test.format) + ".bgr"),
            {"--raw", sizeText(input), "--format", test.format});
    EXPECT_EQ(readFile(out.path(std::string(test.format) + ".bgr")).size(), test.bytes);
  }
}

TEST_F(Layouts, TopBottomBackToSideBySideIsTheFullWidthPair) {
  convert(clip("clip.mkv"), out.path("tb-full.apng"), {"--format", "tb-full"});
  convert(clip("clip.mkv"), out.path("sbs-full.apng"), {"--format", "sbs-full"});
  const std::vector<std::uint8_t> back = pixels(out.path("tb-full.apng"), "stereo3d=abl:sbsl");
  EXPECT_EQ(back.size(), static_cast<std::size_t>(2 * kWidth) * kHeight * 3 * kFrames);
  EXPECT_TRUE(back == pixels(out.path("sbs-full.apng"), ""));
}

TEST_F(Layouts, PreviewShowsTheSourceFrameBesideItsLayout) {
  const std::string preview = out.path("preview.png");
  const ProgramResult result = runTool({"--preview", clip("clip.mkv"), preview, "--format", "tb", "--at", "0.5"});
  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  // Margins of 16, a caption band of the 12-pixel font and its margins, the
  // 160 x 90 source frame and the 160 x 90 top-bottom frame side by side.
  const int width = 16 + 160 + 16 + 160 + 16;
  const int band = 12 + 2 * 16;
  const int height = band + 90 + 16;
  const std::vector<std::uint8_t> still = pixels(preview, "");
  ASSERT_EQ(still.size(), static_cast<std::size_t>(width) * height * 3);

  // Frame 13 (at 0.5 s) of the source and of the whole clip in the layout.
  const std::size_t frameBytes = 160 * 90 * 3;
  const std::vector<std::uint8_t> source = pixels(clip("clip.mkv"), "");
  convert(clip("clip.mkv"), out.path("tb.apng"), {"--format", "tb"});
  const std::vector<std::uint8_t> layout = pixels(out.path("tb.apng"), "");
  ASSERT_EQ(source.size(), frameBytes * kFrames);
  ASSERT_EQ(layout.size(), frameBytes * kFrames);
  const auto region = [&](int left) {
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < 90; ++row) {
      const auto begin = still.begin() + (static_cast<std::ptrdiff_t>(band + row) * width + left) * 3;
      pixels.insert(pixels.end(), begin, begin + 160 * 3);
    }
    return pixels;
  };
  EXPECT_TRUE(region(16) == std::vector<std::uint8_t>(source.begin() + 12 * frameBytes, source.begin() + 13 * frameBytes));
  EXPECT_TRUE(region(16 + 160 + 16) ==
              std::vector<std::uint8_t>(layout.begin() + 12 * frameBytes, layout.begin() + 13 * frameBytes));
  // The caption: light text on the dark band.
  const auto brightest = std::max_element(still.begin(), still.begin() + static_cast<std::ptrdiff_t>(band) * width * 3);
  EXPECT_GT(*brightest, 200);

  const ProgramResult late = runTool({"--preview", clip("clip.mkv"), out.path("late.png"), "--at", "5"});
  EXPECT_EQ(late.exitStatus, 2);
  EXPECT_NE(late.errorOutput.find("--at"), std::string::npos) << late.errorOutput;
  EXPECT_FALSE(fileExists(out.path("late.png")));

  // The source is never the preview.
  runFfmpeg({"-i", clip("still.png"), out.path("photo.png")});
  const std::vector<std::uint8_t> photo = readFile(out.path("photo.png"));
  const ProgramResult same = runTool({"--preview", out.path("photo.png"), out.path("photo.png"), "-y"});
  EXPECT_EQ(same.exitStatus, 1);
  EXPECT_TRUE(readFile(out.path("photo.png")) == photo);
}

TEST(LayoutNames, FormatNamesALayoutMadeFromTheFullWidthPair) {
  const auto parse = [](const std::vector<std::string>& words) { return stereoconv::parseCommandLine(words).options; };
  const stereoconv::Options options = parse({"in.mp4", "out.mkv", "--format", "rows"});
  ASSERT_NE(options.layout, nullptr);
  EXPECT_STREQ(options.layout->name, "rows");
  EXPECT_STREQ(options.format->name, "sbs-full");
  EXPECT_EQ(parse({"in.mp4", "out.mkv", "--format", "sbs"}).layout, nullptr);

  const std::string help = stereoconv::helpText();
  std::string refusal;
  try {
    parse({"in.mp4", "out.mkv", "--format", "top-bottom"});
  } catch (const stereoconv::UsageError& error) {
    refusal = error.reason();
  }
  for (const StereoLayout& layout : stereoconv::stereoLayouts()) {
    SCOPED_TRACE(layout.name);
    EXPECT_NE(help.find("  " + std::string(layout.name) + " "), std::string::npos);
    EXPECT_NE(refusal.find(std::string(" ") + layout.name + ","), std::string::npos);
  }
  EXPECT_NE(refusal.find("got 'top-bottom'"), std::string::npos);
}

// A 64 x 36 picture of smooth bands that differ with `seed`.
std::vector<std::uint8_t> bandedPicture(int seed) {
  const FrameSize size{64, 36};
  std::vector<std::uint8_t> picture;
  stereoconv::prepareBitmap(picture, size);
  for (int row = 0; row < size.height; ++row) {
    std::uint8_t* pixel = stereoconv::bitmapRow(picture, size, row);
    for (int x = 0; x < size.width; ++x, pixel += 3) {
      pixel[0] = static_cast<std::uint8_t>(x * 4 + seed * 40);
      pixel[1] = static_cast<std::uint8_t>(row * 6 + seed * 70);
      pixel[2] = static_cast<std::uint8_t>((x + row) * 3 + seed * 20);
    }
  }
  return picture;
}

TEST(PreviewRightEye, TellsWhichFrameFedTheRightEye) {
  using stereoconv::RightEyeSource;
  const std::vector<std::uint8_t> first = bandedPicture(1);
  const std::vector<std::uint8_t> second = bandedPicture(2);
  for (const int mode : {ROVI3D_OUTPUT_SIDE_BY_SIDE, ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED}) {
    SCOPED_TRACE(mode);
    const stereoconv::EyePair eyes{mode, {128, 36}};
    // The converter's picture after `frames`, at `depth`.
    const auto shown = [&](unsigned depth, const std::vector<const std::vector<std::uint8_t>*>& frames) {
      stereoconv::LibraryConverter converter(mode, ROVI3D_FIELD_NONE, depth);
      std::vector<std::uint8_t> picture;
      for (const std::vector<std::uint8_t>* frame : frames) {
        stereoconv::prepareBitmap(picture, eyes.size);
        EXPECT_TRUE(converter.convert(*frame, picture));
      }
      return picture;
    };
    const auto source = [&](const std::vector<std::uint8_t>& picture, const std::vector<std::uint8_t>* previous,
                            unsigned depth) {
      return stereoconv::findRightEyeSource(picture, second, previous, eyes, ROVI3D_FIELD_NONE, depth);
    };
    // Below depth 6 the right eye always sees the current frame.
    EXPECT_EQ(source(shown(0, {&first, &second}), &first, 0), RightEyeSource::CurrentFrame);
    // The first frame has no previous one.
    EXPECT_EQ(source(shown(100, {&second}), nullptr, 100), RightEyeSource::CurrentFrame);
    // A still picture: the two frames cannot be told apart.
    EXPECT_EQ(source(shown(100, {&second, &second}), &second, 100), RightEyeSource::Either);

    // The right-eye half of the still first frame in the second frame's
    // picture: the previous frame fed that eye. A blank half: neither.
    std::vector<std::uint8_t> mixed = shown(100, {&second, &second});
    const std::vector<std::uint8_t> firstStill = shown(100, {&first, &first});
    std::vector<std::uint8_t> blank = mixed;
    const std::size_t half = 64 * 3;
    const std::size_t offset = mode == ROVI3D_OUTPUT_SIDE_BY_SIDE ? half : 0;
    for (int row = 0; row < 36; ++row) {
      const std::size_t at = stereoconv::kBitmapHeaderBytes + static_cast<std::size_t>(row) * 2 * half + offset;
      std::copy(firstStill.begin() + at, firstStill.begin() + at + half, mixed.begin() + at);
      std::fill(blank.begin() + at, blank.begin() + at + half, 0);
    }
    EXPECT_EQ(source(mixed, &first, 100), RightEyeSource::PreviousFrame);
    EXPECT_EQ(source(blank, &first, 100), RightEyeSource::Unknown);
  }
}

} // namespace
