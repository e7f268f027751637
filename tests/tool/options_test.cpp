/*
 * Tests, within the test process, the parts of the tool that turn text into settings and settings
 * into text: command-line parsing, output format lookup, temporary file naming and progress lines.
 * A case for the parser is one string, which is split into words, parsed, and then compared field
 * by field with options built from the defaults plus a few changes. Lines that must be refused go
 * through the same path and have to end in a UsageError. The tests share no state, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <ze2Zez3OZarozo.h>

#include "tools/stereoconv/options.h"
#include "tools/stereoconv/progress.h"
#include "tools/stereoconv/temporary_output.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

// Splits at spaces only and drops empty words, so "" gives no arguments at all. There is no
// quoting: a case cannot hold an argument with a space in it, and an empty value has to be written
// as "--depth=".
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) result.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) result.push_back(word);
  return result;
}

struct AcceptedCase {
  const char* line;
  Options expected;
};

// Starts from default Options, so a case states only what its line changes. Since the test
// compares the other fields as well, an option that disturbs a field it should not touch fails
// too.
Options make(std::function<void(Options&)> change, std::string input = "in.mp4", std::string output = "out.mp4") {
  Options options;
  options.input = std::move(input);
  options.output = std::move(output);
  change(options);
  return options;
}

// Lines such as "--format red-cyan --depth 100" and "--field none" expect no change, which pins
// those values as the defaults. The "--" case shows that later words are file names even when they
// begin with a dash.
TEST(CommandLine, AcceptedLinesSetTheirFields) {
  const AcceptedCase cases[] = {
      {"in.mp4 out.mp4", make([](Options&) {})},
      {"in.mp4 out.mp4 --format sbs --depth 60",
       make([](Options& o) { o.format = findOutputFormat("sbs"), o.depthPercent = 60; })},
      {"--format=sbs-swapped in.mp4 --depth=0 out.mp4",
       make([](Options& o) { o.format = findOutputFormat("sbs-swapped"), o.depthPercent = 0; })},
      {"in.mp4 out.mp4 --format sbs-full --size 320x90",
       make([](Options& o) { o.format = findOutputFormat("sbs-full"), o.size = FrameSize{320, 90}; })},
      {"in.mp4 out.mp4 --format red-cyan --depth 100", make([](Options&) {})},
      // The top field is picture rows 0, 2, 4 ..., which the converter calls field 2.
      {"in.mp4 out.mp4 --field top", make([](Options& o) { o.fieldMode = 2; })},
      {"in.mp4 out.mp4 --field bottom", make([](Options& o) { o.fieldMode = 1; })},
      {"in.mp4 out.mp4 --field none", make([](Options&) {})},
      {"in.mp4 out.mp4 --size 320x90", make([](Options& o) { o.size = FrameSize{320, 90}; })},
      {"in.mp4 out.mp4 --crf 0 --preset veryfast -y -q", make([](Options& o) {
         o.crf = 0, o.preset = "veryfast", o.overwrite = true, o.quiet = true;
       })},
      {"in.mp4 out.mp4 --threads 3 -v verbose", make([](Options& o) { o.threads = 3, o.logLevel = AV_LOG_VERBOSE; })},
      {"in.mp4 out.mp4 -v quiet", make([](Options& o) { o.logLevel = AV_LOG_QUIET; })},
      {"--raw 1280x720 - -", make([](Options& o) { o.raw = FrameSize{1280, 720}; }, "-", "-")},
      {"-- -in.mp4 -out.mp4", make([](Options&) {}, "-in.mp4", "-out.mp4")},
  };
  for (const AcceptedCase& test : cases) {
    SCOPED_TRACE(test.line);
    const CommandLine line = parseCommandLine(words(test.line));
    ASSERT_EQ(line.action, Action::Convert);
    const Options& got = line.options;
    const Options& want = test.expected;
    EXPECT_EQ(got.input, want.input);
    EXPECT_EQ(got.output, want.output);
    // The expected value comes from the same lookup by name, so this checks only which format was
    // chosen. What a format means is checked in the OutputFormats test.
    EXPECT_EQ(got.format, want.format);
    EXPECT_EQ(got.fieldMode, want.fieldMode);
    EXPECT_EQ(got.depthPercent, want.depthPercent);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.raw, want.raw);
    EXPECT_EQ(got.crf, want.crf);
    EXPECT_EQ(got.preset, want.preset);
    EXPECT_EQ(got.overwrite, want.overwrite);
    EXPECT_EQ(got.quiet, want.quiet);
    EXPECT_EQ(got.threads, want.threads);
    EXPECT_EQ(got.logLevel, want.logLevel);
  }
}

// sbs and sbs-full share one library mode and differ only in the frame size: a 640 wide picture
// stays 640 for sbs and becomes 1280 for sbs-full. The height is the same in both.
TEST(OutputFormats, LibraryModesAndFrameWidths) {
  struct Case {
    const char* name;
    int libraryMode;
    FrameSize picture, frame;
  };
  const Case cases[] = {
      {"red-cyan", ROVI3D_OUTPUT_RED_CYAN, {640, 360}, {640, 360}},
      {"sbs", ROVI3D_OUTPUT_SIDE_BY_SIDE, {640, 360}, {640, 360}},
      {"sbs-swapped", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, {47, 23}, {47, 23}},
      // Each eye keeps the whole picture width.
      {"sbs-full", ROVI3D_OUTPUT_SIDE_BY_SIDE, {640, 360}, {1280, 360}},
      {"sbs-full-swapped", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, {47, 23}, {94, 23}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const OutputFormat* format = findOutputFormat(test.name);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->libraryMode, test.libraryMode);
    EXPECT_EQ(outputFrameSize(*format, test.picture), test.frame);
    // The space after the name keeps "sbs" from being found inside "sbs-full".
    EXPECT_NE(helpText().find(std::string(test.name) + " "), std::string::npos);
  }
  // An unknown name gives null, not the default format.
  EXPECT_EQ(findOutputFormat("sbs-half"), nullptr);
  EXPECT_STREQ(defaultOutputFormat().name, "red-cyan");
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(parseCommandLine(words("--help")).action, Action::ShowHelp);
  // This line has no output name and a depth above 100, either of which would be refused without
  // -h.
  EXPECT_EQ(parseCommandLine(words("in.mp4 -h --depth 500")).action, Action::ShowHelp);
  EXPECT_EQ(parseCommandLine(words("--version")).action, Action::ShowVersion);
  EXPECT_NE(versionText().find("stereoconv "), std::string::npos);
  for (const char* documented : {"--format", "--depth", "--field", "rows 0, 2, 4", "--size", "--raw", "--crf", "--preset", "-y", "-q"})
    EXPECT_NE(helpText().find(documented), std::string::npos) << documented;
}

// The subject must match exactly, while the reason needs only to contain its part, so the wording
// around it can change. The subject is the option at fault, "usage" for a wrong number of names,
// or "-" when a pipe is named without --raw.
struct RejectedCase {
  const char* line;
  const char* subject;
  const char* reasonPart;
};

TEST(CommandLine, RejectedLinesNameTheOptionAndTheReason) {
  // Numeric limits are probed one step outside, such as 101 for a depth up to 100 and 52 for a crf
  // up to 51. "--depth -1" must report '-1' as a bad value, so the word after an option is its
  // value even with a dash. A missing value and an empty one give different reasons.
  const RejectedCase cases[] = {
      {"", "usage", "expected an input and an output"},
      {"in.mp4", "usage", "expected an input and an output"},
      {"a b c", "usage", "'c'"},
      {"in.mp4 out.mp4 --depth 101", "--depth", "from 0 to 100, got '101'"},
      {"in.mp4 out.mp4 --depth -1", "--depth", "got '-1'"},
      {"in.mp4 out.mp4 --depth 50.5", "--depth", "whole number"},
      {"in.mp4 out.mp4 --depth", "--depth", "needs a value"},
      {"in.mp4 out.mp4 --depth=", "--depth", "got ''"},
      {"in.mp4 out.mp4 --format anaglyph", "--format", "red-cyan"},
      {"in.mp4 out.mp4 --field odd", "--field", "got 'odd'"},
      {"in.mp4 out.mp4 --size 320", "--size", "WIDTHxHEIGHT"},
      {"in.mp4 out.mp4 --size 0x90", "--size", "from 1 to"},
      {"in.mp4 out.mp4 --size 32769x90", "--size", "from 1 to"},
      {"in.mp4 out.mp4 --size 320x90x2", "--size", "WIDTHxHEIGHT"},
      {"--raw 12x-4 - -", "--raw", "WIDTHxHEIGHT"},
      {"in.mp4 out.mp4 --crf 52", "--crf", "from 0 to 51"},
      {"in.mp4 out.mp4 --preset=", "--preset", "preset name"},
      {"in.mp4 out.mp4 --bogus", "--bogus", "unknown option"},
      {"in.mp4 out.mp4 --threads 0", "--threads", "from 1 to 256"},
      {"in.mp4 out.mp4 -v loud", "-v", "quiet, "},
      {"in.mp4 out.mp4 -x", "-x", "unknown option"},
      {"- out.mp4", "-", "--raw"},
      {"in.mp4 -", "-", "--raw"},
  };
  for (const RejectedCase& test : cases) {
    SCOPED_TRACE(test.line);
    // An accepted line records a failure and the loop goes on with the next case. An exception of
    // another type is not caught here and fails the test.
    try {
      parseCommandLine(words(test.line));
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(error.subject(), test.subject);
      EXPECT_NE(error.reason().find(test.reasonPart), std::string::npos) << error.reason();
    }
  }
}

// Only a last dot inside the file name starts an extension: "clip.final.mkv" keeps ".mkv" at the
// end. In "dir.d/.hidden" neither the directory's dot nor the leading one counts, so nothing
// follows the X characters.
TEST(TemporaryName, SitsBesideTheTargetHiddenWithTheSameExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"out.mp4", ".out.tmp-XXXXXX.mp4"},
      {"dir/sub/clip.final.mkv", "dir/sub/.clip.final.tmp-XXXXXX.mkv"},
      {"/abs/photo-3d.png", "/abs/.photo-3d.tmp-XXXXXX.png"},
      {"noextension", ".noextension.tmp-XXXXXX"},
      {"dir.d/.hidden", "dir.d/..hidden.tmp-XXXXXX"},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(temporaryNameTemplate(target), expected) << target;
}

TEST(ProgressText, ShowsCountRateAndTimeLeft) {
  // 120 frames in 5 s is 24 fps; 180 left at 24 fps is 7.5 s, shown rounded as 0:08.
  EXPECT_EQ(progressLine(120, 300, 5.0), "frame 120/300  24.0 fps  0:08 left");
  // Without a total there is nothing to count down to, so both the total and the time left are
  // dropped.
  EXPECT_EQ(progressLine(120, std::nullopt, 5.0), "frame 120  24.0 fps");
  // 1 fps with 3661 frames left is 1 h 1 min 1 s.
  EXPECT_EQ(progressLine(1, 3662, 1.0), "frame 1/3662  1.0 fps  1:01:01 left");
  // With no time elapsed the rate is shown as 0.0 instead of dividing by zero, and no time left is
  // derived from it.
  EXPECT_EQ(progressLine(0, 10, 0.0), "frame 0/10  0.0 fps");
  // An estimated total that the stream overran shows no time left.
  EXPECT_EQ(progressLine(12, 10, 1.0), "frame 12/10  12.0 fps");
}

TEST(ProgressText, TheLastLineCountsTheFramesDoneAsTheTotal) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    // An estimate of 456 frames for a stream of 455.
    ProgressLine progress(true, 456, stream);
    for (long done = 1; done <= 455; ++done) progress.update(done);
    // finish() has to replace the estimate of 456 with the 455 last passed to update().
    progress.finish();
  }
  // A stream that was written to must be repositioned before it is read.
  std::rewind(stream);
  std::string shown;
  for (int c; (c = std::fgetc(stream)) != EOF;) shown += static_cast<char>(c);
  std::fclose(stream);
  // A carriage return starts each redraw, so the text after the last one is what stays on screen.
  const std::size_t last = shown.rfind('\r');
  ASSERT_NE(last, std::string::npos);
  // Only the first 16 characters are compared, because the rate after them depends on the clock.
  EXPECT_EQ(shown.compare(last, 16, "\rframe 455/455  "), 0) << shown;
}

} // namespace
} // namespace stereoconv
