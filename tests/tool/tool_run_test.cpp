// The stereoconv program itself, run on clips generated here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ze2Zez3OZarozo.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "tests/tool/tool_test_support.h"

namespace {

using namespace tooltest;

// Clips shared by the tests of this file, made once.
class ToolRun : public ClipSuite<ToolRun> {
 public:
  // Each clip covers one kind of input: video with audio, audio that must be re-encoded, a still
  // image, sound without video, and bytes that are no media at all.
  static void makeClips() {
    const std::string video = "testsrc2=size=160x90:rate=24:duration=1";
    const std::string tone = "sine=frequency=440:sample_rate=48000:duration=1";
    // 24 frames of 160x90 at 24 fps with AAC audio.
    runFfmpeg({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip("clip.mp4")});
    // 20 frames at 25 fps with PCM audio, which MP4 does not take as it is.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=0.8", "-f", "lavfi", "-i",
               "sine=frequency=300:sample_rate=44100:duration=0.8", "-c:v", "libx264", "-preset", "ultrafast",
               "-c:a", "pcm_s16le", clip("pcm.mkv")});
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90", "-frames:v", "1", clip("photo.png")});
    runFfmpeg({"-f", "lavfi", "-i", tone, clip("tone.wav")});
    // 300 equal bytes under an .mp4 name, so the content and not the extension has to make the
    // tool refuse it.
    writeFile(clip("notmedia.mp4"), std::vector<std::uint8_t>(300, 'x'));
    // One raw frame of 16x8 pixels at 3 bytes each, 384 bytes, for the raw case among the
    // failures.
    writeFile(clip("frame.bgr"), std::vector<std::uint8_t>(16 * 8 * 3, 'x'));
  }
};

// The size given by --size is that of one view: "80x46" with sbs-full-swapped makes a frame of
// 160x46. All cases write into one directory, and its listing is compared at the end, so a new
// case also needs its output added to that list, which is in alphabetical order.
TEST_F(ToolRun, VideoKeepsFrameCountRateAndAudioAtTheChosenSize) {
  struct Case {
    const char* input;
    const char* output;
    std::vector<std::string> options;
    int width, height;
    long frames;
    double frameRate;
    const char* videoCodec;
    const char* audioCodec;
    double audioSeconds;
  };
  const Case cases[] = {
      {"clip.mp4", "out.mp4", {}, 160, 90, 24, 24, "h264", "aac", 1.0},
      // Full-width side by side: twice the input width.
      {"clip.mp4", "sbs.mkv", {"--format", "sbs-full", "--depth", "60"}, 320, 90, 24, 24, "h264", "aac", 1.0},
      {"clip.mp4", "sbs-small.mkv", {"--format", "sbs-full-swapped", "--size", "80x46"}, 160, 46, 24, 24, "h264", "aac", 1.0},
      {"clip.mp4", "small.mp4", {"--size", "80x46", "--field", "top", "--crf", "30", "--preset", "ultrafast"}, 80, 46, 24, 24, "h264", "aac", 1.0},
      // PCM cannot go into MP4 as it is: re-encoded.
      {"pcm.mkv", "pcm.mp4", {"--format", "sbs-swapped"}, 160, 90, 20, 25, "h264", "aac", 0.8},
      {"clip.mp4", "out.webm", {"--depth", "0"}, 160, 90, 24, 24, "vp9", "opus", 1.0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    std::vector<std::string> arguments{clip(test.input), out.path(test.output)};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const ProgramResult result = runTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    // Not a terminal: no progress line.
    EXPECT_EQ(result.errorOutput, "");
    const MediaInfo info = probeMedia(out.path(test.output));
    EXPECT_EQ(info.width, test.width);
    EXPECT_EQ(info.height, test.height);
    EXPECT_EQ(info.videoFrames, test.frames);
    // Stops here on a zero denominator, which the next line would divide by.
    ASSERT_GT(info.frameRateDen, 0);
    // The tolerance is one percent, 0.24 fps at 24 fps, because a container may store the rate
    // rounded.
    EXPECT_NEAR(static_cast<double>(info.frameRateNum) / info.frameRateDen, test.frameRate, test.frameRate * 0.01);
    EXPECT_EQ(info.videoCodec, test.videoCodec);
    EXPECT_EQ(info.audioCodec, test.audioCodec);
    // Audio is coded in blocks, 1024 samples or about 21 ms for AAC at 48 kHz, so its length need
    // not match exactly.
    EXPECT_NEAR(info.audioSeconds, test.audioSeconds, 0.1);
  }
  // Only the finished files: no temporary file left beside them.
  EXPECT_EQ(out.entries(),
            (std::vector<std::string>{"out.mp4", "out.webm", "pcm.mp4", "sbs-small.mkv", "sbs.mkv", "small.mp4"}));
}

// The extension of the output name picks the codec, and ".jpg" is reported by its codec name,
// mjpeg. For clip.mp4, which has 24 frames, the count of 1 shows that the rest were left out.
TEST_F(ToolRun, StillImagesGiveOnePictureAndAVideoGivesItsFirstFrame) {
  struct Case {
    const char* input;
    const char* output;
    const char* codec;
  };
  const Case cases[] = {
      {"photo.png", "photo-3d.png", "png"},
      {"photo.png", "photo-3d.jpg", "mjpeg"},
      {"photo.png", "photo-3d.bmp", "bmp"},
      {"clip.mp4", "first.png", "png"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    const ProgramResult result = runTool({clip(test.input), out.path(test.output), "--format", "red-cyan"});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    const MediaInfo info = probeMedia(out.path(test.output));
    EXPECT_EQ(info.videoCodec, test.codec);
    EXPECT_EQ(info.videoFrames, 1);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 90);
  }
}

// What a host calling the library directly gets for top-down BGR24 frames.
std::vector<std::uint8_t> convertDirectly(const std::vector<std::uint8_t>& frames, int width, int height, int outWidth,
                                          int outHeight, int outputMode, int fieldMode, unsigned depth) {
  // Builds a device-independent bitmap in memory: a 40-byte header followed by the pixels. Size,
  // width and height fill bytes 0 to 11, then come one plane and 24 bits per pixel. The fields
  // left at zero include the compression, where zero means plain RGB. A positive height means that
  // the bottom row is stored first. Rows follow each other without padding, 141 bytes apart for a
  // width of 47.
  const auto bitmap = [](int w, int h) {
    std::vector<std::uint8_t> image(40 + static_cast<std::size_t>(w) * h * 3);
    const std::int32_t header[3] = {40, w, h};
    std::memcpy(image.data(), header, sizeof header);
    const std::uint16_t planesAndBits[2] = {1, 24};
    std::memcpy(image.data() + 12, planesAndBits, sizeof planesAndBits);
    return image;
  };
  std::vector<std::uint8_t> input = bitmap(width, height);
  // The output header must be filled in before the call, since the library is given no sizes apart
  // from those in the two bitmaps.
  std::vector<std::uint8_t> output = bitmap(outWidth, outHeight);
  void* converter = nullptr;
  // One converter takes all the frames in order, so anything it keeps from one frame to the next
  // carries over as in a real run.
  EXPECT_EQ(roVI3D_ApplyBegin(&converter, outputMode, fieldMode, depth), 1);
  std::vector<std::uint8_t> result;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t outRowBytes = static_cast<std::size_t>(outWidth) * 3;
  // The input must hold whole frames, because a partial last one would be read past its end.
  for (std::size_t start = 0; start < frames.size(); start += rowBytes * height) {
    // Turns the top-down frame upside down for the bitmap: with a height of 36, row 0 goes to
    // stored row 35.
    for (int row = 0; row < height; ++row)
      std::memcpy(input.data() + 40 + (height - 1 - row) * rowBytes, frames.data() + start + row * rowBytes, rowBytes);
    void* const outputImage = output.data();
    EXPECT_EQ(roVI3D_Apply(converter, input.data(), &outputImage), 1);
    // Turns the result back to top-down, the order in which the tool writes raw frames.
    for (int row = 0; row < outHeight; ++row) {
      const std::uint8_t* stored = output.data() + 40 + (outHeight - 1 - row) * outRowBytes;
      result.insert(result.end(), stored, stored + outRowBytes);
    }
  }
  roVI3D_ApplyEnd(converter);
  return result;
}

// Frames of a picture sliding right by 2 pixels a frame, with some noise.
std::vector<std::uint8_t> slidingFrames(int width, int height, int count) {
  std::vector<std::uint8_t> frames;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on every
  // run.
  unsigned noise = 12345;
  for (int frame = 0; frame < count; ++frame)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        noise = noise * 1103515245u + 12345u;
        // The column in the unmoved picture: what is at x = 10 in frame 0 appears at x = 12 in
        // frame 1, where u is 10 again.
        const int u = x - 2 * frame;
        // The sine part lies between 28 and 228 and the top four bits of the noise add at most 15,
        // so the sum stays below 256 and the conversion to a byte loses only the fraction.
        frames.push_back(static_cast<std::uint8_t>(128 + 100 * std::sin(u * 0.3) + (noise >> 28)));
        frames.push_back(static_cast<std::uint8_t>(128 + 90 * std::cos(y * 0.4 + u * 0.1)));
        // u is negative near the left edge of later frames. The mask brings such values into
        // range: frame 1 at x = 0, y = 0 has u = -2, and -14 becomes 242.
        frames.push_back(static_cast<std::uint8_t>((u * 7 + y * 5) & 0xff));
      }
  return frames;
}

// However the stages are placed and threaded, the same pictures come out in
// the same order, with the same timestamps and the audio interleaved the same:
// lossless, so the encoder's own threads cannot hide a difference.
TEST_F(ToolRun, ThreadCountsChangeNeitherPicturesNorTimingNorInterleaving) {
  std::vector<std::uint8_t> firstPictures;
  std::string firstPackets;
  // The run with one thread comes first and is the reference for the others. The empty string
  // stands for leaving --threads out, so the tool's own choice is compared as well.
  for (const char* threads : {"1", "2", "5", ""}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const std::string output = out.path(std::string("lossless") + threads + ".mkv");
    std::vector<std::string> arguments = {"-q", "--crf", "0", clip("clip.mp4"), output};
    if (*threads) arguments.insert(arguments.begin(), {"--threads", threads});
    const ProgramResult result = runTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    const std::string raw = output + ".rgb";
    // Passthrough keeps FFmpeg from repeating or dropping frames to even out the rate, which would
    // hide a difference in the tool's output.
    runFfmpeg({"-i", output, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    const std::vector<std::uint8_t> pictures = readFile(raw);
    // Gives one row per packet in file order, so comparing the text covers the timestamps and the
    // way audio and video alternate.
    const std::string packets = runFfprobe({"-show_entries", "packet=stream_index,pts,dts,duration", "-of", "csv", output});
    EXPECT_EQ(pictures.size(), std::size_t{24} * 160 * 90 * 3);
    if (firstPictures.empty()) {
      firstPictures = pictures;
      firstPackets = packets;
      continue;
    }
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing from buffers of about a
    // million bytes.
    EXPECT_TRUE(pictures == firstPictures);
    EXPECT_EQ(packets, firstPackets);
  }
}

TEST_F(ToolRun, RawPipeModeMatchesTheLibraryByteForByte) {
  // The output size is stated apart from the options because the library has to be told the final
  // frame: "--size 20x12" with sbs-full needs a bitmap of 40x12. Mode, field and depth must
  // likewise say the same as the options, with depth 100 and no field when these are left out.
  struct Case {
    std::vector<std::string> options;
    int width, height, outWidth, outHeight, outputMode, fieldMode;
    unsigned depth;
  };
  const Case cases[] = {
      {{}, 64, 36, 64, 36, ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_NONE, 100},
      // Odd sizes, the other order of views, a field and a wider output.
      {{"--format", "sbs-swapped", "--depth", "60", "--field", "top", "--size", "94x23"}, 47, 23, 94, 23,
       ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, ROVI3D_FIELD_2, 60},
      {{"--format", "sbs", "--depth", "5", "--field", "bottom"}, 33, 20, 33, 20, ROVI3D_OUTPUT_SIDE_BY_SIDE, ROVI3D_FIELD_1, 5},
      // Full width: the library's side by side into a frame twice as wide.
      {{"--format", "sbs-full", "--size", "20x12"}, 33, 20, 40, 12, ROVI3D_OUTPUT_SIDE_BY_SIDE, ROVI3D_FIELD_NONE, 100},
  };
  for (const Case& test : cases) {
    const std::string size = std::to_string(test.width) + "x" + std::to_string(test.height);
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> frames = slidingFrames(test.width, test.height, 6);

    // Standard input is a pipe fed while the tool runs; standard output a file.
    int feed[2];
    // Close-on-exec keeps the child from inheriting the write end. If it held one, its own input
    // would never end.
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    const int outputFd = open(out.path("raw.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errorFd = open(out.path("raw.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> arguments{"--raw", size, "-", "-"};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const pid_t child = spawnTool(arguments, feed[0], outputFd, errorFd);
    // From here the child is the only reader, so a tool that exits early breaks the write below
    // instead of leaving it blocked on a full pipe.
    close(feed[0]);
    close(outputFd);
    close(errorFd);
    ASSERT_GT(child, 0);
    std::size_t written = 0;
    while (written < frames.size()) {
      // Pieces of at most 1000 bytes are smaller than any frame here, the smallest being 33 * 20 *
      // 3 = 1980 bytes, so the tool has to put frames together from short reads. A write may also
      // take less than was offered, hence the running count.
      const ssize_t count = write(feed[1], frames.data() + written, std::min<std::size_t>(frames.size() - written, 1000));
      ASSERT_GT(count, 0);
      written += static_cast<std::size_t>(count);
    }
    // Closing the pipe is what tells the tool that the input has ended. It must come before the
    // wait, or both processes would wait for each other.
    close(feed[1]);
    EXPECT_EQ(waitForExit(child), 0) << std::string(readFile(out.path("raw.err")).begin(), readFile(out.path("raw.err")).end());

    const std::vector<std::uint8_t> expected = convertDirectly(frames, test.width, test.height, test.outWidth,
                                                               test.outHeight, test.outputMode, test.fieldMode, test.depth);
    const std::vector<std::uint8_t> got = readFile(out.path("raw.out"));
    // The size is checked first, so a missing or extra frame is reported as such and not as a
    // difference in pixels.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the tool's frames differ from the library's";
  }
}

TEST_F(ToolRun, RawOutputToAFileGoesThroughATemporaryFile) {
  writeFile(out.path("in.bgr"), slidingFrames(16, 8, 3));
  const ProgramResult result = runTool({"--raw", "16x8", out.path("in.bgr"), out.path("out.bgr"), "--size", "32x8"});
  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  // Three frames of 32x8 pixels at 3 bytes each, 2304 bytes in all.
  EXPECT_EQ(readFile(out.path("out.bgr")).size(), 3u * 32 * 8 * 3);
  EXPECT_EQ(out.entries(), (std::vector<std::string>{"in.bgr", "out.bgr"}));
}

// Status 2 goes with a bad option value or a size that the converter cannot take. Status 1 goes
// with files, formats and presets that fail later. 8200 is within what the option parser accepts,
// so those two cases reach the check against the converter's own limit.
TEST_F(ToolRun, FailuresExitNonZeroWithALastLineAndLeaveNoOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string message; // what the single line starts with
  };
  const std::string target = out.path("out.mp4");
  const Case cases[] = {
      {"missing input", {out.path("missing.mp4"), target}, 1,
       "stereoconv: " + out.path("missing.mp4") + ": No such file or directory"},
      {"not a media file", {clip("notmedia.mp4"), target}, 1, "stereoconv: " + clip("notmedia.mp4") + ": "},
      {"no video stream", {clip("tone.wav"), target}, 1, "stereoconv: " + clip("tone.wav") + ": no video stream"},
      {"unsupported output format", {clip("clip.mp4"), out.path("out.xyz")}, 1,
       "stereoconv: " + out.path("out.xyz") + ": unsupported output format"},
      {"output format without video", {clip("clip.mp4"), out.path("out.wav")}, 1,
       "stereoconv: " + out.path("out.wav") + ": unsupported output format"},
      // The software device makes no texture wider than 8192 pixels.
      {"size beyond the converter", {clip("clip.mp4"), target, "--size", "8200x90"}, 2,
       "stereoconv: --size: 8200x90 is wider than the converter's limit of 8192 pixels"},
      {"size beyond the converter, raw", {"--raw", "16x8", clip("frame.bgr"), out.path("out.bgr"), "--size", "8200x8"}, 2,
       "stereoconv: --size: 8200x8 is wider than the converter's limit"},
      {"preset the encoder lacks", {clip("clip.mp4"), out.path("out.webm"), "--preset", "fast"}, 1,
       "stereoconv: --preset: the libvpx-vp9 encoder has no presets"},
      {"preset the encoder does not know", {clip("clip.mp4"), target, "--preset", "warp"}, 1,
       "stereoconv: --preset: expected one of ultrafast, "},
      {"bad option value", {clip("clip.mp4"), target, "--depth", "101"}, 2, "stereoconv: --depth: "},
      {"output directory missing", {clip("clip.mp4"), out.path("none/out.mp4")}, 1,
       "stereoconv: " + out.path("none/out.mp4") + ": cannot create a temporary file beside it"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ProgramResult result = runTool(test.arguments);
    EXPECT_EQ(result.exitStatus, test.exitStatus);
    // The tool's own line comes last, after any of FFmpeg's own diagnostics.
    ASSERT_FALSE(result.errorOutput.empty());
    ASSERT_EQ(result.errorOutput.back(), '\n');
    // Searching from the second to last character skips the newline that ends the output: in
    // "a\nb\n" it finds index 1, and the last line is "b\n". With a single line nothing is found
    // and the whole text is taken.
    const std::size_t lastLine = result.errorOutput.rfind('\n', result.errorOutput.size() - 2);
    const std::string last = result.errorOutput.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(last.rfind(test.message, 0), 0u) << result.errorOutput;
    // The cases share one directory, so a file left by one would also fail those after it. The
    // message is evaluated only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries().front();
  }
}

TEST_F(ToolRun, AnExistingOutputIsKeptWithoutDashYAndReplacedWithIt) {
  const std::string target = out.path("photo.png");
  // Three bytes that are no picture, so finding them unchanged after the refused run shows that
  // the file was not written to.
  writeFile(target, {1, 2, 3});
  ProgramResult result = runTool({clip("photo.png"), target});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errorOutput, "stereoconv: " + target + ": already exists (use -y to overwrite)\n");
  EXPECT_EQ(readFile(target), (std::vector<std::uint8_t>{1, 2, 3}));
  result = runTool({clip("photo.png"), target, "-y"});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  // A readable width of 160 shows that a real picture has taken the place of the three bytes.
  EXPECT_EQ(probeMedia(target).width, 160);
  EXPECT_EQ(out.entries(), std::vector<std::string>{"photo.png"});
}

TEST_F(ToolRun, SignalsStopTheRunAndRemoveTheTemporaryFile) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    // The tool waits on a pipe that stays open until the signal arrives.
    int feed[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    const int errorFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = spawnTool({"--raw", "16x8", "-", out.path("out.bgr")}, feed[0], outputFd, errorFd);
    close(feed[0]);
    close(errorFd);
    close(outputFd);
    ASSERT_GT(child, 0);
    const std::vector<std::uint8_t> frame(16 * 8 * 3, 77);
    // 384 bytes fit into an empty pipe, so a single write is expected to take the whole frame.
    ASSERT_EQ(write(feed[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // Wait for the temporary file, then for the first frame to be written into it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
      // The temporary name has a random part, so every entry is looked at. Without --size the
      // output frame is as large as the input frame, so a file of 384 bytes holds exactly the
      // first frame.
      for (const std::string& name : out.entries())
        if (readFile(out.path(name)).size() == frame.size()) started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an ASSERT: leaving the test here would skip the signal and the wait, and the child would
    // be left running.
    EXPECT_TRUE(started);
    kill(child, signalNumber);
    // SIGINT is 2 and SIGTERM is 15, so the expected statuses are 130 and 143.
    EXPECT_EQ(waitForExit(child), 128 + signalNumber);
    // Kept open until the child is gone. Closing it earlier would end the input, and the tool
    // could finish normally before the signal took effect.
    close(feed[1]);
    EXPECT_TRUE(out.entries().empty()) << "left behind: " << out.entries().front();
  }
}

TEST_F(ToolRun, ProgressShowsOnATerminalUnlessQuiet) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "default");
    // A pseudo-terminal stands in for a real one: the test keeps this side and the child gets the
    // other as its standard error. O_NOCTTY keeps it from becoming the test's controlling
    // terminal.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    // Access must be granted and the pair unlocked before the other side can be opened by name.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int errorFd = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(errorFd, 0);
    // Serves as both standard input and standard output, so standard error is the only terminal
    // the tool sees.
    const int quietFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string target = out.path(quiet ? "quiet.mp4" : "shown.mp4");
    std::vector<std::string> arguments{clip("clip.mp4"), target};
    if (quiet) arguments.push_back("-q");
    const pid_t child = spawnTool(arguments, quietFd, quietFd, errorFd);
    // The test's own copy has to go, because while it is open the read below would not fail when
    // the child exits, and the loop would sit out the whole timeout.
    close(errorFd);
    close(quietFd);
    std::string shown;
    char buffer[512];
    for (;;) {
      pollfd entry{terminal, POLLIN, 0};
      // The 20 seconds apply to each wait for more output, not to the run as a whole. Reading goes
      // on while the child works, so it cannot get stuck on a full terminal buffer.
      if (poll(&entry, 1, 20000) <= 0) break;
      const ssize_t count = read(terminal, buffer, sizeof buffer);
      if (count <= 0) break; // EIO once the child has closed the terminal
      shown.append(buffer, static_cast<std::size_t>(count));
    }
    // The wait comes after the loop has drained the terminal and before this side is closed, so
    // the child does not lose its terminal while it is still writing.
    EXPECT_EQ(waitForExit(child), 0) << shown;
    close(terminal);
    if (quiet)
      EXPECT_EQ(shown, "");
    else
      EXPECT_NE(shown.find("frame 24/24"), std::string::npos) << shown;
  }
}

} // namespace
