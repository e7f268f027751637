// The output formats of --format: what the library composes, how wide the
// output frame is against the picture, and what players are told about the
// layout. One table feeds the parser, --help and the writer.
#pragma once

#include <span>
#include <string_view>

#include "tools/stereoconv/frame_size.h"
#include "tools/stereoconv/stereo_signal.h"

namespace stereoconv {

struct OutputFormat {
  const char* name;
  const char* help;      // one line for --help
  int libraryMode;       // the converter's output format code
  int widthFactor;       // output width = widthFactor * picture width
  StereoSignal signal;
};

std::span<const OutputFormat> outputFormats();
// The table's entry of this name, or null.
const OutputFormat* findOutputFormat(std::string_view name);
const OutputFormat& defaultOutputFormat();

// The output frame for a picture of `picture` size (the --size or the input's).
FrameSize outputFrameSize(const OutputFormat& format, FrameSize picture);

} // namespace stereoconv
