/*
 * Turns the program's arguments into a CommandLine and produces the help and version texts. One
 * table serves both: findOption looks an argument up in it and the entry's apply parses and stores
 * the value, while helpText prints the same entries. parseCommandLine walks the arguments once
 * from left to right, applying options as they come, so a repeated option keeps its last value.
 * Checks that join several settings wait until the walk has ended. Bad input is reported by
 * throwing UsageError, and a help or version flag returns at once, before the file names are
 * checked.
 */
#include "tools/stereoconv/options.h"

#include <charconv>
#include <cstddef>
#include <functional>
#include <map>
#include <algorithm>

#include <ze2Zez3OZarozo.h>
#include "tools/stereoconv/size_limits.h"
#include "tools/stereoconv/tool_error.h"

#ifndef STEREOCONV_VERSION
#error "STEREOCONV_VERSION must be defined by the build"
#endif

namespace stereoconv {
namespace {

constexpr int kMaxFrameSide = 32768; // keeps width * height * 3 well inside size_t and int

// Accepts only text that is a number from end to end: "12abc" stops early, " 12" and "+12" do not
// start with a digit or minus, and a value too large for long sets the error code; all give
// nullopt. "-5" does parse, so callers check the range themselves.
std::optional<long> parseWholeNumber(const std::string& text) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Both bounds are included. Unparsable text and a number out of range get the same message, which
// quotes the text as typed.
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

// A std::map iterates in key order, so the message lists the names alphabetically, for --field
// "bottom, none, top", whatever order the caller wrote them in. The match is exact, including
// case.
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
  // The range test is written as a negated "inside" so that NaN fails it too: from_chars reads
  // "nan" as a valid double, and every comparison with it is false. "inf" fails the upper limit.
  // Fractions and exponents pass, so "12.5" and "1e3" are both accepted.
  if (text.empty() || error != std::errc() || stop != end || !(value >= 0 && value <= 1e7))
    throw UsageError(option, "expected a time in seconds from 0, got '" + text + "'");
  return value;
}

} // namespace

// Splits at the first lower-case x: "1280x720" gives "1280" and "720". With "1x2x3" the second
// part is "2x3", which is no whole number, so the text is refused, as are "x720" and "1280x" with
// their empty halves.
std::optional<FrameSize> parseFrameSize(const std::string& text) {
  const std::size_t cross = text.find('x');
  if (cross == std::string::npos) return std::nullopt;
  const std::optional<long> width = parseWholeNumber(text.substr(0, cross));
  const std::optional<long> height = parseWholeNumber(text.substr(cross + 1));
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxFrameSide || *height > kMaxFrameSide)
    return std::nullopt;
  // The narrowing casts lose nothing, because both values were checked as long to lie between 1
  // and kMaxFrameSide.
  return FrameSize{static_cast<int>(*width), static_cast<int>(*height)};
}

namespace {

// One entry per option: the parser and --help both come from this table.
struct OptionEntry {
  // Every name is matched in full by findOption, and helpText joins them with commas.
  std::vector<std::string> names; // the first is the one messages use
  // Also decides the parsing: with a placeholder the option must be given a value, without one it
  // refuses any.
  const char* value;              // the value's placeholder in --help; null: a flag
  std::string help;               // its lines in --help, "\n" between them
  // Stores the setting in the CommandLine, or throws UsageError for a bad value. Flags are called
  // with an empty string, which they ignore.
  std::function<void(CommandLine&, const std::string&)> apply;
};

std::string formatHelp() {
  std::string text = "the output format, one of:";
  for (const OutputFormat& format : outputFormats()) {
    std::string name = format.name;
    // Pads the name to a fixed column of 21 characters so that the descriptions line up; resize
    // would also cut a longer name short.
    name.resize(21, ' ');
    text += "\n" + name + format.help;
  }
  for (const StereoLayout& layout : stereoLayouts()) {
    std::string name = layout.name;
    name.resize(21, ' ');
    text += "\n" + name + layout.help;
  }
  // This sentence relies on the order of the list, output formats first and stereo layouts after
  // them, so swapping the loops would make it untrue.
  return text + "\nthe formats after sbs-full-swapped are made from the sbs-full\npair by libavfilter's stereo3d filter";
}

// Built once, on the first call, and never changed afterwards, so the pointers findOption returns
// stay valid. The order of the entries is the order in --help.
const std::vector<OptionEntry>& optionTable() {
  static const std::vector<OptionEntry> table = {
      {{"--format"}, "F", formatHelp(),
       [](CommandLine& line, const std::string& v) {
         // Layouts are tried first. A match also selects the shared pair format, while any other
         // name leaves layout null and is looked up among the output formats. Both fields are set
         // each time, so a later --format leaves nothing of an earlier one behind.
         line.options.layout = findStereoLayout(v);
         line.options.format = line.options.layout ? &layoutPairFormat() : findOutputFormat(v);
         if (line.options.format) return;
         std::string names;
         for (const OutputFormat& format : outputFormats()) names += (names.empty() ? "" : ", ") + std::string(format.name);
         for (const StereoLayout& layout : stereoLayouts()) names += ", " + std::string(layout.name);
         throw UsageError("--format", "expected one of " + names + ", got '" + v + "'");
       }},
      {{"--depth"}, "N",
       "depth strength in percent, 0 to 100 (default 100, the full\nstrength); from 6 on, consecutive frames can feed the two eyes",
       [](CommandLine& line, const std::string& v) { line.options.depthPercent = numberInRange("--depth", v, 0, 100); }},
      // The converter's field 1 keeps the picture rows 1, 3, 5 ... counted from
      // the top (the bottom field) and field 2 the rows 0, 2, 4 ... (the top).
      {{"--field"}, "F",
       "for interlaced sources, convert one field: none (default,\nevery row), top (picture rows 0, 2, 4 ... counted from the\n"
       "top) or bottom (rows 1, 3, 5 ...); the output keeps the\nfull frame height",
       [](CommandLine& line, const std::string& v) {
         line.options.fieldMode =
             choice("--field", v, {{"none", ROVI3D_FIELD_NONE}, {"top", ROVI3D_FIELD_2}, {"bottom", ROVI3D_FIELD_1}});
       }},
      {{"--size"}, "WxH", "the converted picture's size (default: the input's); the\nsbs-full formats make the frame twice as wide",
       [](CommandLine& line, const std::string& v) { line.options.size = sizeOption("--size", v); }},
      {{"--raw"}, "WxH",
       "raw mode: INPUT and OUTPUT hold packed BGR24 frames, top row\nfirst, with no header; INPUT frames are WxH, OUTPUT frames\n"
       "the output frame size",
       [](CommandLine& line, const std::string& v) { line.options.raw = sizeOption("--raw", v); }},
      {{"-f"}, "FORMAT", "the output container by its FFmpeg name (matroska, mp4,\nmpegts ...), for an OUTPUT '-' or without extension",
       [](CommandLine& line, const std::string& v) {
         // An empty name, as from "-f=", would look as if the option had not been given, since
         // parseCommandLine tests container.empty() for that.
         if (v.empty()) throw UsageError("-f", "expected a container name");
         line.options.container = v;
       }},
      {{"--crf"}, "N",
       "video quality, 0 (best) to 51 (default 20); encoders without\na CRF setting get a matching fixed quantiser",
       [](CommandLine& line, const std::string& v) { line.options.crf = numberInRange("--crf", v, 0, 51); }},
      {{"--preset"}, "NAME", "encoder speed preset (H.264: ultrafast ... veryslow)",
       [](CommandLine& line, const std::string& v) {
         // In VideoSettings an empty preset stands for the encoder's default, so an empty value is
         // refused here rather than read as that.
         if (v.empty()) throw UsageError("--preset", "expected a preset name");
         line.options.preset = v;
       }},
      {{"--threads"}, "N", "the converter's CPUs and the decoder's and encoder's threads\n(default: every CPU for each; from 12 CPUs on, half of them\nconverting and the other half for the codecs, which also run\non the first half while the converter waits)",
       [](CommandLine& line, const std::string& v) { line.options.threads = numberInRange("--threads", v, 1, 256); }},
      {{"-v"}, "LEVEL", "FFmpeg's own messages shown from LEVEL up: quiet, error,\nwarning (default), info or verbose",
       [](CommandLine& line, const std::string& v) {
         line.options.logLevel = choice("-v", v,
                                        {{"quiet", AV_LOG_QUIET},
                                         {"error", AV_LOG_ERROR},
                                         {"warning", AV_LOG_WARNING},
                                         {"info", AV_LOG_INFO},
                                         {"verbose", AV_LOG_VERBOSE}});
       }},
      {{"--preview"}, nullptr, "write one still to OUTPUT (an image): a frame in the\n--format beside the source frame, with a caption",
       [](CommandLine& line, const std::string&) { line.options.preview = true; }},
      {{"--at"}, "SECONDS", "the preview's frame: the first at or after this time\n(default 0)",
       [](CommandLine& line, const std::string& v) { line.options.previewAt = secondsOption("--at", v); }},
      {{"-y"}, nullptr, "overwrite an existing OUTPUT",
       [](CommandLine& line, const std::string&) { line.options.overwrite = true; }},
      {{"-q"}, nullptr, "quiet: no progress line", [](CommandLine& line, const std::string&) { line.options.quiet = true; }},
      {{"-h", "--help"}, nullptr, "this text",
       [](CommandLine& line, const std::string&) { line.action = Action::ShowHelp; }},
      {{"--version"}, nullptr, "the version",
       [](CommandLine& line, const std::string&) { line.action = Action::ShowVersion; }},
  };
  return table;
}

// Only exact names match; abbreviations are not expanded. Returns null for an unknown name.
const OptionEntry* findOption(const std::string& name) {
  for (const OptionEntry& entry : optionTable())
    for (const std::string& known : entry.names)
      if (known == name) return &entry;
  return nullptr;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  Options& options = line.options;
  std::vector<std::string> files;

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is a file name, not an option, and so is an empty argument, which is refused
    // after the loop. A file whose name begins with a dash has to follow "--".
    if (optionsEnded || argument == kStandardStream || argument.empty() || argument[0] != '-') {
      files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Splits "--crf=18" into "--crf" and "18" at the first equals sign, so later ones stay in the
    // value. Without one, equals is npos and substr returns the whole argument.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const OptionEntry* option = findOption(name);
    if (!option) throw UsageError(name, "unknown option");
    if (!option->value) {
      if (equals != std::string::npos) throw UsageError(name, "takes no value");
      option->apply(line, "");
      // Help and version win over everything else on the line.
      if (line.action != Action::Convert) return line;
    } else if (equals != std::string::npos) {
      option->apply(line, argument.substr(equals + 1));
    } else {
      // The next argument is taken as the value whatever it looks like, so "--crf -5" reaches the
      // range check with "-5". The increment keeps the loop from reading it again as an option or
      // a file.
      if (i + 1 == arguments.size()) throw UsageError(name, "needs a value");
      option->apply(line, arguments[++i]);
    }
  }

  // These checks stand after the loop because options and files may come in any order. files[2] is
  // read only when there are at least three.
  if (files.size() != 2)
    throw UsageError("usage", files.size() < 2 ? "expected an input and an output file" : "expected only an input and an output file, got '" + files[2] + "'");
  options.input = files[0];
  options.output = files[1];
  // Raw output has no container, so it needs no name for one.
  if (!options.raw && options.output == kStandardStream && options.container.empty())
    throw UsageError("-", "standard output has no extension to choose the container by: name it with -f FORMAT");
  if (options.input.empty() || options.output.empty()) throw UsageError("usage", "a file name is empty");
  checkOptionSizes(options);
  if (options.preview && options.raw) throw UsageError("--preview", "reads a media file, not raw frames");
  return line;
}

std::string helpText() {
  std::string options;
  for (const OptionEntry& entry : optionTable()) {
    std::string names;
    for (const std::string& name : entry.names) names += (names.empty() ? "" : ", ") + name;
    if (entry.value) names += std::string(" ") + entry.value;
    // Pads the names to 16 characters, or adds one space when they are longer. After the two
    // leading spaces the help text starts in column 18, counted from 0.
    names.resize(std::max<std::size_t>(names.size() + 1, 16), ' ');
    std::string help = entry.help;
    // Indents continuation lines to that same column. One newline becomes 19 characters, a newline
    // and 18 spaces, and the step of 19 passes them; a smaller step of 0 would find the same
    // newline forever.
    for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 19) help.replace(at, 1, "\n" + std::string(18, ' '));
    options += "  " + names + help + "\n";
  }
  // The parser handles "--" itself, outside the table, so its line is added by hand with matching
  // spacing.
  options += "  --              the arguments that follow are file names\n";
  return R"(Usage: stereoconv [options] INPUT OUTPUT
Turns 2-D video or a still image into stereoscopic 3-D. INPUT or OUTPUT '-'
is standard input or output.

  stereoconv input.mp4 output.mp4
  stereoconv input.mkv output.mkv --format sbs --depth 60
  stereoconv photo.jpg photo-3d.png --format red-cyan
  stereoconv --preview input.mp4 preview.png --format tb --at 12.5
  stereoconv input.mp4 - -f matroska | mpv -
  ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgr24 - | stereoconv --raw 1280x720 - - | ffplay ...

Options:
)" + options + R"(
Any container and codec the FFmpeg libraries read is accepted. Video is
written as H.264 where the output container and the build allow, else with the
container's own default encoder; frame rate and timestamps are kept. Every
audio and subtitle stream is copied when the output container accepts its
codec; audio is re-encoded otherwise (the container's default audio codec,
else AAC), text subtitles are converted to a text format the container takes
(MP4 timed text, WebVTT), and what cannot be kept is left out with a
warning. Tags and chapters are
kept; side-by-side outputs say so to players (Matroska StereoMode, MP4 st3d,
the H.264 frame-packing message). A picture of odd width or height is
encoded one column or row larger in 4:2:0, repeating its last. Colour tags
are kept; HDR (PQ, HLG) inputs are tone-mapped to SDR BT.709. An image
OUTPUT (.png, .jpg, .bmp, ...) receives one picture: the converted still
image, or the first converted frame of a video.

The output is written to a hidden temporary file beside OUTPUT and renamed at
the end; on an error or on SIGINT/SIGTERM it is removed.

Exit status: 0 success, 1 failure, 2 bad command line, 128 + N after signal N.
)";
}

// The macro must expand to a string literal, quotes included, because it is appended to a
// std::string.
std::string versionText() { return std::string("stereoconv ") + STEREOCONV_VERSION + "\n"; }

} // namespace stereoconv
