// The output formats of --format: what the library composes, how wide the
// output frame is against the picture, and what players are told about the
// layout. One table feeds the parser, --help and the writer.
#pragma once

#include <span>
#include <string_view>

#include "tools/stereoconv/frame_size.h"

extern "C" {
#include <libavutil/stereo3d.h>
}

namespace stereoconv {

// How players learn that a picture is 3-D, in the terms of libavutil's
// AVStereo3D (stream and frame side data); `packed` false: a flat picture.
struct StereoSignal {
  bool packed = false;
  AVStereo3DType type = AV_STEREO3D_2D;
  int flags = 0; // AV_STEREO3D_FLAG_*
  AVStereo3DView view = AV_STEREO3D_VIEW_PACKED;
  // Each eye's view fills half the frame width, so each pixel of a view
  // stands for two pixels of the picture across.
  bool halfWidthViews = false;
  // The Matroska StereoMode name for layouts AVStereo3D cannot name
  // (anaglyphs), or null.
  const char* matroskaStereoMode = nullptr;
};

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
