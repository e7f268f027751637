// What a media file keeps through the tool besides its converted picture:
// 3-D signalling, streams, tags, geometry, timing; checked with ffprobe.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/tool/tool_test_support.h"

namespace {

using namespace tooltest;

// The inputs come from makeClips and are named with clip(); the outputs go to names from
// out.path(). Some tests compare out.entries() with an exact list, so a helper that leaves an
// extra file in that directory breaks them.
class MediaFidelity : public ClipSuite<MediaFidelity> {
 public:
  // Builds three inputs: clip.mp4 is silent and holds 12 frames (0.5 s at 24 frames/s), while the
  // two sound clips hold one second, 24 frames, with a 440 Hz tone. The tests below rely on these
  // counts, for example 24 frames through a pipe and 48 for two parts joined.
  static void makeClips() {
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=0.5", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", clip("clip.mp4")});
    // One second at 24 frames/s with AAC audio.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=1", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a", "aac", clip("sound.mp4")});
    // Copied without re-encoding, so the transport stream holds the same H.264 and AAC as
    // sound.mp4. It has to come after that clip is made.
    runFfmpeg({"-i", clip("sound.mp4"), "-c", "copy", clip("sound.ts")});
  }

 protected:
  // `input` is a full path but `output` is a bare name that is placed under out, so callers check
  // out.path(output) afterwards. The assertion ends just this helper: after a failed conversion
  // the calling test goes on to its own checks.
  void convert(const std::string& input, const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{input, out.path(output)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramResult result = runTool(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(MediaFidelity, SideBySideOutputsCarryTheirStereoLayout) {
  const char* const sideBySide = "type=side by side|inverted=0";
  const char* const swapped = "type=side by side|inverted=1";
  // Each row gives the --format value, the output name, the stereo text expected of the stream
  // (empty where the container has none to give), whether the frames carry the layout themselves,
  // and the expected sample aspect ratio. Full-width views keep square pixels, 1:1, as do the
  // anaglyphs.
  const StereoSignallingCase cases[] = {
      // Half-width views: each pixel of a view stands for two across.
      {"sbs", "sbs.mkv", sideBySide, true, "2:1"},
      {"sbs-swapped", "swapped.mkv", swapped, false, "2:1"},
      {"sbs-full", "full.mkv", sideBySide, true, "1:1"},
      {"sbs-full-swapped", "full-swapped.webm", swapped, false, "1:1"},
      // MP4's st3d box holds no order of the views: only left eye left.
      {"sbs", "sbs.mp4", sideBySide, true, "2:1"},
      {"sbs-full", "full.mp4", sideBySide, true, "1:1"},
      {"sbs-full-swapped", "full-swapped.mp4", "", false, "1:1"},
      {"red-cyan", "anaglyph.mkv", "", false, "1:1"},
      {"red-cyan", "anaglyph.mp4", "", false, "1:1"},
  };
  for (const StereoSignallingCase& test : cases) {
    SCOPED_TRACE(test.output);
    convert(clip("clip.mp4"), test.output, {"--format", test.format});
    expectStereoSignalling(out.path(test.output), test.stream, test.frames, test.aspect);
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
  // The audio length to compare with is measured from the input, not taken as exactly 1 s, because
  // AAC comes in whole frames and the container may show a slightly different length. The frame
  // count is asserted first, so that a wrong input clip is not taken for a fault of the
  // conversion.
  const MediaInfo source = probeMedia(clip("sound.mp4"));
  ASSERT_EQ(source.videoFrames, 24);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    // No options are given, so the output's name alone decides the container here.
    convert(clip("sound.mp4"), test.output, {});
    const MediaInfo info = probeMedia(out.path(test.output));
    EXPECT_EQ(info.videoCodec, test.videoCodec);
    EXPECT_EQ(info.audioCodec, test.audioCodec);
    EXPECT_EQ(info.videoFrames, 24);
    // Guards the division below: the rate is a fraction, such as 24/1, and a zero denominator
    // means that no rate was found.
    ASSERT_GT(info.frameRateDen, 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(info.frameRateNum) / info.frameRateDen, 24.0);
    // Within one frame of the input's audio.
    EXPECT_NEAR(info.audioSeconds, source.audioSeconds, 1.0 / 24) << info.audioSeconds;
  }
  // Re-encoded: PCM at 44.1 kHz as Opus at 48 kHz and as AAC, in encoder-sized frames.
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=1", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
             "pcm_s16le", out.path("pcm.mkv")});
  for (const auto& [output, codec] : {std::pair{"pcm.webm", "opus"}, std::pair{"pcm.mp4", "aac"}}) {
    SCOPED_TRACE(output);
    convert(out.path("pcm.mkv"), output, {});
    const MediaInfo info = probeMedia(out.path(output));
    EXPECT_EQ(info.audioCodec, codec);
    // The encoders' frames may lengthen the sound a little: an Opus frame of 20 ms, or an AAC
    // frame of 1024 samples at 44.1 kHz, about 23 ms. Both are well under the 1/24 s, about 42 ms,
    // allowed here.
    EXPECT_NEAR(info.audioSeconds, 1.0, 1.0 / 24) << info.audioSeconds;
  }
  // Reads out.avi from the first loop. AVI stores no timestamps, so a frame's time is its place in
  // the index multiplied by the time base. At 1/24 s, one second is 24 entries, one per frame; a
  // finer time base would need empty entries between the frames.
  const std::string avi = runFfprobe({"-select_streams", "v", "-show_entries", "stream=time_base,nb_frames", "-of",
                                      "compact", out.path("out.avi")});
  EXPECT_TRUE(contains(avi, "time_base=1/24|nb_frames=24")) << avi;
}

TEST_F(MediaFidelity, TheInputIsNeverTheOutput) {
  const std::string input = out.path("in.mp4");
  // Works on a copy, so that a tool that did overwrite its input would not spoil the clip for
  // other tests.
  runFfmpeg({"-i", clip("clip.mp4"), "-c", "copy", input});
  const std::vector<std::uint8_t> original = readFile(input);
  ASSERT_EQ(symlink(input.c_str(), out.path("symlink.mp4").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), out.path("hardlink.mp4").c_str()), 0);
  // Four ways to reach one file: the same path, a symbolic link, a hard link and a path spelled
  // with an extra "./". Comparing the names as text would catch the first one alone, so the tool
  // has to recognise the file itself.
  const std::string names[] = {input, out.path("symlink.mp4"), out.path("hardlink.mp4"), out.path("./in.mp4")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // With -y the existing output is no reason to refuse, so the failure must come from the output
    // being the input. The message repeats the output name as it was given, not a resolved one.
    const ProgramResult result = runTool({"-y", input, name});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errorOutput, "stereoconv: " + name + ": is the input file " + input + ": the output must be another file\n");
  }
  // A refusal must leave the bytes as they were and add nothing to the directory, not even a
  // temporary file.
  EXPECT_EQ(readFile(input), original);
  EXPECT_EQ(out.entries(), (std::vector<std::string>{"hardlink.mp4", "in.mp4", "symlink.mp4"}));
}

TEST_F(MediaFidelity, AudioOnlyContainersAreRefused) {
  for (const char* name : {"x.mp3", "x.flac"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = runTool({clip("sound.mp4"), out.path(name)});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.errorOutput, "holds audio and a cover picture, no video")) << result.errorOutput;
    // The refusal has to come before an output file is created, or its remains would show up here.
    EXPECT_TRUE(out.entries().empty());
  }
}

TEST_F(MediaFidelity, FfmpegDiagnosticsReachStderrAtTheChosenLevel) {
  // A transport stream with a run of its packets overwritten: the decoder
  // reports damage as errors.
  const std::string damaged = out.path("damaged.ts");
  runFfmpeg({"-i", clip("sound.mp4"), "-c", "copy", damaged});
  std::vector<std::uint8_t> bytes = readFile(damaged);
  // Overwrites 6000 bytes from one third of the way in, about 31 packets of 188 bytes, and leaves
  // the start alone so that the stream can still be recognised and opened. The file must be at
  // least 9000 bytes long, or the loop would run past its end.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 6000; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  writeFile(damaged, bytes);
  struct Case {
    std::vector<std::string> options;
    bool shown;
  };
  // Damage is reported but does not fail the run: the exit status is 0 at all three levels, and
  // just the presence of messages changes.
  const Case cases[] = {{{}, true}, {{"-v", "error"}, true}, {{"-v", "quiet"}, false}};
  for (const Case& test : cases) {
    // Index 1 is the level after "-v", so a row's options must be either empty or at least two
    // words long.
    SCOPED_TRACE(test.options.empty() ? "default" : test.options[1]);
    std::vector<std::string> arguments{"-y", damaged, out.path("out.mkv")};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const ProgramResult result = runTool(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(!result.errorOutput.empty(), test.shown) << result.errorOutput;
    // One line each, every one naming the input.
    std::size_t start = 0;
    // Walks the messages line by line. The last one must end in a newline too, since a missing
    // newline fails the assertion below. When nothing was printed, as with quiet, the loop does
    // not run.
    while (start < result.errorOutput.size()) {
      const std::size_t end = result.errorOutput.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      // 12 is the length of "stereoconv: " and 2 that of the ": " after the file name, so exactly
      // the prefix is compared and the wording of FFmpeg's message stays free.
      EXPECT_EQ(result.errorOutput.compare(start, 12 + damaged.size() + 2, "stereoconv: " + damaged + ": "), 0)
          << result.errorOutput.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST_F(MediaFidelity, EveryTrackTagAndChapterIsKept) {
  writeFile(out.path("subs.srt"), bytesOf("1\n00:00:00,100 --> 00:00:00,600\nHello\n\n2\n00:00:00,600 --> 00:00:00,900\nAgain\n\n"));
  writeFile(out.path("meta.txt"), bytesOf(";FFMETADATA1\ntitle=Holiday\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                                          "title=Arrival\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Beach\n"));
  const std::string source = out.path("source.mkv");
  // The inputs are numbered 0 sound.mp4, 1 a second tone, 2 the subtitles and 3 the metadata. The
  // subtitles are mapped twice, once as SubRip and once as ASS, which gives the stream order 0
  // H.264, 1 AAC, 2 AC-3, 3 subrip, 4 ass. The transport stream warnings at the end of the test
  // name 3 and 4 from this order.
  runFfmpeg({"-i", clip("sound.mp4"), "-f", "lavfi", "-i", "sine=frequency=600:sample_rate=44100:duration=1", "-i",
             out.path("subs.srt"), "-i", out.path("meta.txt"), "-map", "0:v", "-map", "0:a", "-map", "1:a", "-map", "2:s",
             "-map", "2:s", "-map_metadata", "3", "-map_chapters", "3", "-c:v", "copy", "-c:a:0", "copy", "-c:a:1", "ac3",
             "-c:s:0", "srt", "-c:s:1", "ass", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
             "-metadata:s:a:1", "title=Commentary", "-metadata:s:s:1", "language=deu", source});
  const std::vector<std::string> entries{"-show_entries",
                                         "format_tags=title:stream=codec_type,codec_name:stream_tags=language,title:chapter=start_time:chapter_tags=title",
                                         "-of", "compact"};
  struct Case {
    const char* output;
    std::vector<std::string> streams; // codec and type of each stream, in order
    std::string warnings;             // what the tool says of the streams it left out
    bool trackTitles;                 // the container keeps a title per track
  };
  const std::string ts = "stereoconv: " + out.path("all.ts") + ": ";
  const Case cases[] = {
      {"all.mkv", {"h264|codec_type=video", "aac|codec_type=audio", "ac3|codec_type=audio", "subrip|codec_type=subtitle",
                   "ass|codec_type=subtitle"}, "", true},
      // MP4 takes neither text subtitle format as it is, but its own; its
      // chapters are a data track.
      {"all.mp4", {"h264|codec_type=video", "aac|codec_type=audio", "ac3|codec_type=audio", "mov_text|codec_type=subtitle",
                   "mov_text|codec_type=subtitle", "bin_data|codec_type=data"}, "", false},
      {"all.webm", {"vp9|codec_type=video", "opus|codec_type=audio", "opus|codec_type=audio", "webvtt|codec_type=subtitle",
                    "webvtt|codec_type=subtitle"}, "", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.output);
    const ProgramResult result = runTool({source, out.path(test.output)});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(result.errorOutput.rfind(test.warnings, 0), 0u) << result.errorOutput;
    std::vector<std::string> arguments = entries;
    arguments.push_back(out.path(test.output));
    const std::string shown = runFfprobe(arguments);
    std::vector<std::string> streams;
    // Cuts codec and type out of each stream line. 18 is the length of "stream|codec_name=", and
    // the + 1 steps over the bar before codec_type, so that the cut ends at the bar or newline
    // after the type. For example "stream|codec_name=aac|codec_type=audio|tag:language=eng" gives
    // "aac|codec_type=audio".
    for (std::size_t at = 0; (at = shown.find("stream|codec_name=", at)) != std::string::npos; ++at) {
      const std::size_t start = at + 18;
      const std::size_t end = shown.find_first_of("|\n", shown.find("|codec_type=", start) + 1);
      streams.push_back(shown.substr(start, end - start));
    }
    EXPECT_EQ(streams, test.streams) << shown;
    EXPECT_TRUE(contains(shown, "|tag:language=eng")) << shown;
    // Where titles are kept, the title must follow the French tag directly, which ties
    // "Commentary" to the second audio track. Without titles, the language alone is looked for.
    EXPECT_TRUE(contains(shown, test.trackTitles ? "|tag:language=fra|tag:title=Commentary" : "|tag:language=fra")) << shown;
    EXPECT_TRUE(contains(shown, "chapter|start_time=0.000000|tag:title=Arrival")) << shown;
    EXPECT_TRUE(contains(shown, "chapter|start_time=0.500000|tag:title=Beach")) << shown;
    EXPECT_TRUE(contains(shown, "format|tag:title=Holiday")) << shown;
  }
  // The subtitles of the MP4 output say what the source said, when.
  runFfmpeg({"-i", out.path("all.mp4"), "-map", "0:s:0", out.path("back.srt")});
  const std::vector<std::uint8_t> back = readFile(out.path("back.srt"));
  const std::string text(back.begin(), back.end());
  EXPECT_TRUE(contains(text, "Hello") && contains(text, "Again")) << text;
  // The times are matched to a tenth of a second, so 0.100 s may come back a few milliseconds late
  // after passing through MP4's time base.
  EXPECT_TRUE(contains(text, "00:00:00,1") && contains(text, " --> 00:00:00,6")) << text;
  // Transport streams take picture subtitles only: text ones are left out.
  const ProgramResult result = runTool({source, out.path("all.ts")});
  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  // The whole of stderr is compared: one line for each subtitle stream, in stream order, and
  // nothing about the audio or the chapters.
  EXPECT_EQ(result.errorOutput, ts + "subtitle stream 3 (subrip) left out: mpegts does not take it\n" + ts +
                                    "subtitle stream 4 (ass) left out: mpegts does not take it\n");
}

// The centre of the bright pixels of a picture.
std::pair<double, double> brightCentre(const std::vector<std::uint8_t>& rgb, int width, int height) {
  // Averages the positions of the pixels whose green value is over 128; `rgb` must hold width *
  // height * 3 bytes. A block of 40 x 30 in the top-left corner covers x 0 to 39 and y 0 to 29, so
  // its centre is (19.5, 14.5).
  double sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (rgb[(static_cast<std::size_t>(y) * width + x) * 3 + 1] > 128) sumX += x, sumY += y, ++count;
  // With no bright pixel the centre is (-1, -1), a point outside the picture, and the division by
  // zero is avoided.
  return count > 0 ? std::pair{sumX / count, sumY / count} : std::pair{-1.0, -1.0};
}

TEST_F(MediaFidelity, ADisplayMatrixIsAppliedBeforeConversion) {
  // A white block in the top-left corner of a black 160 x 90 picture.
  const std::string stored = out.path("stored.mkv");
  runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x90:r=24,drawbox=x=0:y=0:w=40:h=30:color=white:t=fill", "-t",
             "0.3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-qp", "0", stored});
  struct Case {
    double degrees; // as given to av_display_rotation_set
    int width, height;
  };
  // A quarter turn swaps the sides, 160 x 90 to 90 x 160, and a half turn keeps them.
  const Case cases[] = {{-90, 90, 160}, {90, 90, 160}, {180, 160, 90}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.degrees);
    const std::string phone = out.path("phone.mp4");
    remuxWithRotation(stored, phone, test.degrees);
    // Depth 0 is used because the block's centre may differ from the reference by no more than 2
    // pixels. The file names are the same in each round, hence -y.
    convert(phone, "upright.mp4", {"-y", "--depth", "0"});
    convert(phone, "upright.png", {"-y", "--depth", "0"});
    const std::string shown = runFfprobe({"-select_streams", "v", "-show_entries", "stream=width,height:stream_side_data",
                                          "-of", "compact", out.path("upright.mp4")});
    EXPECT_TRUE(contains(shown, "width=" + std::to_string(test.width) + "|height=" + std::to_string(test.height))) << shown;
    // The pixels are already turned, so a matrix left in the output would make a player turn them
    // a second time.
    EXPECT_FALSE(contains(shown, "Display Matrix")) << shown;
    // The block lands where the ffmpeg tool, turning the picture itself, puts it.
    runFfmpeg({"-i", phone, "-frames:v", "1", out.path("reference.png")});
    int width = 0, height = 0, referenceWidth = 0, referenceHeight = 0;
    const std::vector<std::uint8_t> rgb = firstPictureRgb(out.path("upright.png"), width, height);
    const std::vector<std::uint8_t> reference = firstPictureRgb(out.path("reference.png"), referenceWidth, referenceHeight);
    ASSERT_EQ(width, test.width);
    ASSERT_EQ(height, test.height);
    ASSERT_EQ(referenceWidth, test.width);
    const auto [x, y] = brightCentre(rgb, width, height);
    const auto [referenceX, referenceY] = brightCentre(reference, width, height);
    // The margin is small beside a missed turn: at 180 degrees the centre goes from (19.5, 14.5)
    // to (139.5, 74.5), 120 pixels across and 60 down.
    EXPECT_NEAR(x, referenceX, 2.0);
    EXPECT_NEAR(y, referenceY, 2.0);
  }
}

TEST_F(MediaFidelity, ColourTagsAreKeptAndDeepInputsSaySo) {
  struct Case {
    const char* name;
    std::vector<std::string> encode; // ffmpeg options making the input
    std::string tags;                // the output's, as ffprobe shows them
    std::string warning;             // the start of the tool's warning; empty: none
  };
  // The HDR rows expect BT.709 tags in place of the input's BT.2020 ones, because tone mapping
  // changes the colours themselves and the old tags would then describe them wrongly. The row for
  // plain 10-bit input looks just for the one tag its input was given.
  const Case cases[] = {
      {"bt709.mkv", {"-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
       "color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709", ""},
      {"full.mkv", {"-pix_fmt", "yuvj420p", "-colorspace", "bt470bg"}, "color_range=pc|color_space=bt470bg", ""},
      {"deep.mkv", {"-pix_fmt", "yuv420p10le", "-colorspace", "bt709"}, "color_space=bt709",
       "10-bit input: converted to 8 bits per channel"},
      {"hdr.mkv", {"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
       "color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709",
       "HDR input (smpte2084): tone-mapped to SDR BT.709 (hable) and converted to 8 bits per channel"},
      {"hlg.mkv", {"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
       "color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709",
       "HDR input (arib-std-b67): tone-mapped to SDR BT.709 (hable) and converted to 8 bits per channel"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string input = out.path(test.name);
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=0.3", "-c:v", "libx264",
                                       "-preset", "ultrafast"};
    // ffmpeg applies options to the file named after them, so the encoding options must stand
    // between the lavfi input and the output name.
    arguments.insert(arguments.end(), test.encode.begin(), test.encode.end());
    arguments.push_back(input);
    runFfmpeg(arguments);
    const ProgramResult result = runTool({"-y", input, out.path("out.mp4")});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    // With no warning expected, stderr must be empty; otherwise its start alone is compared, so
    // the message may go on after the given text.
    if (test.warning.empty())
      EXPECT_EQ(result.errorOutput, "");
    else
      EXPECT_EQ(result.errorOutput.rfind("stereoconv: " + input + ": " + test.warning, 0), 0u) << result.errorOutput;
    const std::string shown = runFfprobe({"-select_streams", "v", "-show_entries",
                                          "stream=pix_fmt,color_range,color_space,color_transfer,color_primaries", "-of",
                                          "compact", out.path("out.mp4")});
    // The bar after yuv420p matters: without it yuv420p10le would match as well, and a 10-bit
    // output would pass. The full-range form is accepted just together with color_range=pc.
    EXPECT_TRUE(contains(shown, "pix_fmt=yuv420p|") || contains(shown, "pix_fmt=yuvj420p|color_range=pc")) << shown;
    EXPECT_TRUE(contains(shown, test.tags)) << shown;
  }
}

TEST_F(MediaFidelity, JoinedTransportStreamsPlayOnAcrossTheJoin) {
  for (const bool withAudio : {true, false}) {
    SCOPED_TRACE(withAudio ? "with audio" : "video only");
    // Each part starts its clock anew; joined, the second part's timestamps
    // jump back by a second.
    const std::string part = out.path("part.ts");
    std::vector<std::string> remux{"-i", clip("sound.mp4"), "-c", "copy"};
    if (!withAudio) remux.push_back("-an");
    remux.push_back(part);
    runFfmpeg(remux);
    std::vector<std::uint8_t> joined = readFile(part);
    // A separate copy is needed because inserting a vector's own range into itself is not allowed:
    // growing it may move the elements that are being read.
    const std::vector<std::uint8_t> second = joined;
    joined.insert(joined.end(), second.begin(), second.end());
    writeFile(out.path("joined.ts"), joined);
    const ProgramResult result = runTool({"-y", "-v", "quiet", out.path("joined.ts"), out.path("joined.mp4")});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    const MediaInfo info = probeMedia(out.path("joined.mp4"));
    // Twice the 24 frames of one part: none may be dropped where the timestamps jump back.
    EXPECT_EQ(info.videoFrames, 48);
    if (withAudio) {
      EXPECT_NEAR(info.audioSeconds, 2.0, 2.0 / 24);
    }
    // Frame times rise one frame at a time over both parts.
    const std::string times = runFfprobe({"-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                                          out.path("joined.mp4")});
    std::vector<double> pts;
    // ffprobe prints one time per line. A last line without a newline is read too: `end` is then
    // npos, substr takes the rest, and `at` moves to the end of the text.
    for (std::size_t at = 0; at < times.size();) {
      const std::size_t end = times.find('\n', at);
      pts.push_back(std::stod(times.substr(at, end - at)));
      at = end == std::string::npos ? times.size() : end + 1;
    }
    // Packets are listed in decoding order, which differs from display order when the encoder uses
    // B-frames, so the times are sorted before their gaps are measured.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 48u);
    // A gap may differ from 1/24 s by a quarter of a frame, so it must lie between about 0.031 and
    // 0.052 s. A repeated time (0) or a missing frame (0.083) fails.
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(pts[i] - pts[i - 1], 1.0 / 24, 0.25 / 24) << i;
  }
}

TEST_F(MediaFidelity, OddSizesAreEncodedAsFourTwoZeroOneLarger) {
  struct Case {
    const char* size;
    const char* output;
    std::string encoded;
  };
  // One size is odd both ways, one just in width and one just in height. 4:2:0 keeps one colour
  // sample for each 2 x 2 pixels, so an odd side grows by one, 47 to 48, while an even side stays.
  const Case cases[] = {{"47x23", "odd.mp4", "48x24"}, {"47x24", "narrow.mkv", "48x24"}, {"46x23", "short.mp4", "46x24"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.size);
    const ProgramResult result = runTool({clip("clip.mp4"), out.path(test.output), "--size", test.size});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(result.errorOutput, "stereoconv: " + out.path(test.output) + ": the picture of odd size " + test.size +
                                      " is encoded as " + test.encoded + " for 4:2:0, its last column or row repeated\n");
    const std::size_t cross = test.encoded.find('x');
    const std::string shown = runFfprobe({"-select_streams", "v", "-show_entries", "stream=width,height,pix_fmt,profile",
                                          "-of", "compact", out.path(test.output)});
    // The bar after High keeps longer profile names, such as High 4:4:4 Predictive, from matching.
    EXPECT_TRUE(contains(shown, "|profile=High|width=" + test.encoded.substr(0, cross) + "|height=" +
                                    test.encoded.substr(cross + 1) + "|pix_fmt=yuv420p"))
        << shown;
  }
  // The added column and row repeat the picture's last ones.
  int width = 0, height = 0;
  const std::vector<std::uint8_t> rgb = firstPictureRgb(out.path("odd.mp4"), width, height);
  ASSERT_EQ(width, 48);
  ASSERT_EQ(height, 24);
  const auto at = [&](int x, int y, int c) { return static_cast<int>(rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]); };
  long column = 0, row = 0;
  for (int y = 0; y < 24; ++y)
    for (int c = 0; c < 3; ++c) column += std::abs(at(47, y, c) - at(46, y, c));
  for (int x = 0; x < 48; ++x)
    for (int c = 0; c < 3; ++c) row += std::abs(at(x, 23, c) - at(x, 22, c));
  // The mean difference per sample, over 24 pixels of 3 channels for the column and 48 of 3 for
  // the row. The limit of 12 out of 255 means sums below 864 and 1728; exact equality cannot be
  // asked for, since the encoding is lossy.
  EXPECT_LT(column / (24.0 * 3), 12.0);
  EXPECT_LT(row / (48.0 * 3), 12.0);
}

TEST_F(MediaFidelity, EncodedMediaThroughStandardInputAndOutput) {
  struct Case {
    std::vector<std::string> arguments;
    bool fromStandardInput;
  };
  // The rows must keep the form input, output, -f, container: the loop reads the container's name
  // at index 3, both for the trace and to choose the input.
  const Case cases[] = {
      {{"-", "-", "-f", "matroska", "--format", "sbs"}, true},
      {{clip("sound.mp4"), "-", "-f", "mp4", "--format", "sbs"}, false},
      {{"-", "-", "-f", "mpegts", "--format", "sbs"}, true},
      // AAC from a transport stream into a streamed MP4.
      {{"-", "-", "-f", "mp4", "--format", "sbs"}, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments[3]);
    const std::string piped = out.path("piped.out");
    // The MP4 row that reads standard input gets the transport stream; the other piped rows get
    // sound.mp4. For the row that names its input file, this choice is not used.
    const std::string input = test.arguments[3] == "mp4" ? clip("sound.ts") : clip("sound.mp4");
    const ProgramResult result = runTool(test.arguments, {test.fromStandardInput ? input : "", piped});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    const MediaInfo info = probeMedia(piped);
    EXPECT_EQ(info.videoFrames, 24);
    EXPECT_EQ(info.audioCodec, "aac");
    // Fragmented MP4, as a pipe needs it, shows its first audio packet at the
    // fragment's start, a little before its time.
    EXPECT_NEAR(info.audioSeconds, 1.0, 0.1);
  }
  // Nothing else was written beside the output.
  EXPECT_EQ(out.entries(), std::vector<std::string>{"piped.out"});

  // Standard output has no file name to tell the container from, so leaving out -f is a usage
  // error, status 2. An unknown container name below ends with status 1 instead.
  const ProgramResult unnamed = runTool({clip("sound.mp4"), "-"});
  EXPECT_EQ(unnamed.exitStatus, 2);
  EXPECT_TRUE(contains(unnamed.errorOutput, "name it with -f FORMAT")) << unnamed.errorOutput;
  const ProgramResult unknown = runTool({clip("sound.mp4"), "-", "-f", "nosuch"});
  EXPECT_EQ(unknown.exitStatus, 1);
  EXPECT_EQ(unknown.errorOutput, "stereoconv: -f: no container is named 'nosuch'\n");
}

} // namespace
