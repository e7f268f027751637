#include "tools/stereoconv/options.h"

#include <charconv>
#include <cstddef>
#include <functional>
#include <map>

#include <ze2Zez3OZarozo.h>
#include "tools/stereoconv/size_limits.h"
#include "tools/stereoconv/tool_error.h"

#ifndef STEREOCONV_VERSION
#error "STEREOCONV_VERSION must be defined by the build"
#endif

namespace stereoconv {
namespace {

constexpr int kMaxFrameSide = 32768; // keeps width * height * 3 well inside size_t and int

std::optional<long> parseWholeNumber(const std::string& text) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

long numberInRange(const std::string& option, const std::string& text, long low, long high) {
  const std::optional<long> value = parseWholeNumber(text);
  if (!value || *value < low || *value > high)
    throw UsageError(option, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                                 ", got '" + text + "'");
  return *value;
}

FrameSize sizeOption(const std::string& option, const std::string& text) {
  const std::optional<FrameSize> size = parseFrameSize(text);
  if (!size)
    throw UsageError(option, "expected WIDTHxHEIGHT with each from 1 to " + std::to_string(kMaxFrameSide) + ", got '" +
                                 text + "'");
  return *size;
}

int choice(const std::string& option, const std::string& text, const std::map<std::string, int>& values) {
  const auto found = values.find(text);
  if (found != values.end()) return found->second;
  std::string names;
  for (const auto& [name, code] : values) names += (names.empty() ? "" : ", ") + name;
  throw UsageError(option, "expected one of " + names + ", got '" + text + "'");
}

double secondsOption(const std::string& option, const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || !(value >= 0 && value <= 1e7))
    throw UsageError(option, "expected a time in seconds from 0, got '" + text + "'");
  return value;
}

} // namespace

std::optional<FrameSize> parseFrameSize(const std::string& text) {
  const std::size_t cross = text.find('x');
  if (cross == std::string::npos) return std::nullopt;
  const std::optional<long> width = parseWholeNumber(text.substr(0, cross));
  const std::optional<long> height = parseWholeNumber(text.substr(cross + 1));
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxFrameSide || *height > kMaxFrameSide)
    return std::nullopt;
  return FrameSize{static_cast<int>(*width), static_cast<int>(*height)};
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  Options& options = line.options;
  std::vector<std::string> files;

  using Handler = std::function<void(const std::string&)>;
  const std::map<std::string, Handler> withValue = {
      {"--format",
       [&](const std::string& v) {
         options.layout = findStereoLayout(v);
         options.format = options.layout ? &layoutPairFormat() : findOutputFormat(v);
         if (options.format) return;
         std::string names;
         for (const OutputFormat& format : outputFormats()) names += (names.empty() ? "" : ", ") + std::string(format.name);
         for (const StereoLayout& layout : stereoLayouts()) names += ", " + std::string(layout.name);
         throw UsageError("--format", "expected one of " + names + ", got '" + v + "'");
       }},
      {"--at", [&](const std::string& v) { options.previewAt = secondsOption("--at", v); }},
      {"--depth", [&](const std::string& v) { options.depthPercent = numberInRange("--depth", v, 0, 100); }},
      // The converter's field 1 keeps the picture rows 1, 3, 5 ... counted from
      // the top (the bottom field) and field 2 the rows 0, 2, 4 ... (the top).
      {"--field",
       [&](const std::string& v) {
         options.fieldMode =
             choice("--field", v, {{"none", ROVI3D_FIELD_NONE}, {"top", ROVI3D_FIELD_2}, {"bottom", ROVI3D_FIELD_1}});
       }},
      {"--size", [&](const std::string& v) { options.size = sizeOption("--size", v); }},
      {"--raw", [&](const std::string& v) { options.raw = sizeOption("--raw", v); }},
      {"--threads", [&](const std::string& v) { options.threads = numberInRange("--threads", v, 1, 256); }},
      {"-v",
       [&](const std::string& v) {
         options.logLevel = choice("-v", v,
                                   {{"quiet", AV_LOG_QUIET},
                                    {"error", AV_LOG_ERROR},
                                    {"warning", AV_LOG_WARNING},
                                    {"info", AV_LOG_INFO},
                                    {"verbose", AV_LOG_VERBOSE}});
       }},
      {"--crf", [&](const std::string& v) { options.crf = numberInRange("--crf", v, 0, 51); }},
      {"--preset",
       [&](const std::string& v) {
         if (v.empty()) throw UsageError("--preset", "expected a preset name");
         options.preset = v;
       }},
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument == kStandardStream || argument.empty() || argument[0] != '-') {
      files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      line.action = Action::ShowHelp;
      return line;
    } else if (argument == "--version") {
      line.action = Action::ShowVersion;
      return line;
    } else if (argument == "-y") {
      options.overwrite = true;
    } else if (argument == "-q") {
      options.quiet = true;
    } else if (argument == "--preview") {
      options.preview = true;
    } else {
      const std::size_t equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const auto handler = withValue.find(name);
      if (handler == withValue.end()) throw UsageError(name, "unknown option");
      if (equals != std::string::npos) {
        handler->second(argument.substr(equals + 1));
      } else {
        if (i + 1 == arguments.size()) throw UsageError(name, "needs a value");
        handler->second(arguments[++i]);
      }
    }
  }

  if (files.size() != 2)
    throw UsageError("usage", files.size() < 2 ? "expected an input and an output file" : "expected only an input and an output file, got '" + files[2] + "'");
  options.input = files[0];
  options.output = files[1];
  if (!options.raw && (options.input == kStandardStream || options.output == kStandardStream))
    throw UsageError("-", "standard input and output carry only raw frames: use --raw WIDTHxHEIGHT");
  if (options.input.empty() || options.output.empty()) throw UsageError("usage", "a file name is empty");
  checkOptionSizes(options);
  if (options.preview && options.raw) throw UsageError("--preview", "reads a media file, not raw frames");
  return line;
}

std::string helpText() {
  std::string formats;
  for (const OutputFormat& format : outputFormats()) {
    std::string name = format.name;
    name.resize(21, ' ');
    formats += "                  " + name + format.help + "\n";
  }
  for (const StereoLayout& layout : stereoLayouts()) {
    std::string name = layout.name;
    name.resize(21, ' ');
    formats += "                  " + name + layout.help + "\n";
  }
  return R"(Usage: stereoconv [options] INPUT OUTPUT
Turns 2-D video or a still image into stereoscopic 3-D.

  stereoconv input.mp4 output.mp4
  stereoconv input.mkv output.mkv --format sbs --depth 60
  stereoconv photo.jpg photo-3d.png --format red-cyan
  stereoconv --preview input.mp4 preview.png --format tb --at 12.5
  ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgr24 - | stereoconv --raw 1280x720 - - | ffplay ...

Options:
  --format F      the output format, one of:
)" + formats + R"(                  the formats after sbs-full-swapped are made from the sbs-full
                  pair by libavfilter's stereo3d filter
  --depth N       depth strength in percent, 0 to 100 (default 100, the full
                  strength); from 6 on, consecutive frames can feed the two eyes
  --field F       for interlaced sources, convert one field: none (default,
                  every row), top (picture rows 0, 2, 4 ... counted from the
                  top) or bottom (rows 1, 3, 5 ...); the output keeps the
                  full frame height
  --size WxH      the converted picture's size (default: the input's); the
                  sbs-full formats make the frame twice as wide
  --raw WxH       raw mode: INPUT and OUTPUT hold packed BGR24 frames, top row
                  first, with no header; INPUT frames are WxH, OUTPUT frames
                  the output frame size; '-' is standard input or output
  --threads N     the video encoder's threads (default: one per core)
  -v LEVEL        FFmpeg's own messages shown from LEVEL up: quiet, error,
                  warning (default), info or verbose
  --crf N         video quality, 0 (best) to 51 (default 20); encoders without
                  a CRF setting get a matching fixed quantiser
  --preset NAME   encoder speed preset (H.264: ultrafast ... veryslow)
  --preview       write one still to OUTPUT (an image): a frame in the
                  --format beside the source frame, with a caption
  --at SECONDS    the preview's frame: the first at or after this time
                  (default 0)
  -y              overwrite an existing OUTPUT
  -q              quiet: no progress line
  -h, --help      this text
  --version       the version
  --              the arguments that follow are file names

Any container and codec the FFmpeg libraries read is accepted. Video is
written as H.264 where the output container and the build allow, else with the
container's own default encoder; frame rate and timestamps are kept; the first
audio stream is copied when the output container accepts its codec, and
re-encoded (the container's default audio codec, else AAC) otherwise. An image
OUTPUT (.png, .jpg, .bmp, ...) receives one picture: the converted still
image, or the first converted frame of a video.

The output is written to a hidden temporary file beside OUTPUT and renamed at
the end; on an error or a signal (INT, TERM, HUP ...) it is removed.

Exit status: 0 success, 1 failure, 2 bad command line, 128 + N after signal N.
)";
}

std::string versionText() { return std::string("stereoconv ") + STEREOCONV_VERSION + "\n"; }

} // namespace stereoconv
