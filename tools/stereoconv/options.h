// The command line: what to convert, into what, and how.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/stereoconv/frame_size.h"
#include "tools/stereoconv/output_format.h"
#include "tools/stereoconv/stereo_layout.h"

extern "C" {
#include <libavutil/log.h>
}

namespace stereoconv {

struct Options {
  std::string input;
  std::string output;
  const OutputFormat* format = &defaultOutputFormat();
  const StereoLayout* layout = nullptr; // made from the format's pair by libavfilter; null: the format itself
  int fieldMode = 0;                // the converter's field code
  unsigned int depthPercent = 100;  // the library's full strength
  std::optional<FrameSize> size;    // picture size (the output frame's but for
                                    // the format's width factor); the input's when absent
  std::optional<FrameSize> raw;     // raw BGR24 frames of this size in and out
  int crf = 20;
  std::string preset;               // empty: the encoder's default
  std::string container;            // the output muxer's name; empty: by the extension
  bool overwrite = false;
  bool quiet = false;
  int logLevel = AV_LOG_WARNING; // FFmpeg's messages from this level up
  int threads = 0;    // the converter's CPUs and the codecs' threads; 0: see shareCpus
  bool preview = false;             // one still: a frame in the layout beside the source frame
  double previewAt = 0;             // seconds into the video
};

enum class Action { Convert, ShowHelp, ShowVersion };

struct CommandLine {
  Action action = Action::Convert;
  Options options;
};

// Parses the arguments after the program name. Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// "WxH" with both parts whole numbers from 1 to 32768.
std::optional<FrameSize> parseFrameSize(const std::string& text);

std::string helpText();
std::string versionText();

// The name standing for standard input or output in raw mode.
inline constexpr const char* kStandardStream = "-";

} // namespace stereoconv
