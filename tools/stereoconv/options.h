// The command line: what to convert, into what, and how.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stereoconv {

struct FrameSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

struct Options {
  std::string input;
  std::string output;
  int outputMode = 0;               // the converter's output format code
  int fieldMode = 0;                // the converter's field code
  unsigned int depthPercent = 100;  // the library's full strength
  std::optional<FrameSize> size;    // output frame size; the input's when absent
  std::optional<FrameSize> raw;     // raw BGR24 frames of this size in and out
  int crf = 20;
  std::string preset;               // empty: the encoder's default
  bool overwrite = false;
  bool quiet = false;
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
