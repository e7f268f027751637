// The stereo layouts libavfilter's stereo3d filter makes from the library's
// full-width side-by-side pair (the sbs-full format: left eye left, each eye
// at full resolution), beside the formats the library composes itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tools/stereoconv/frame_size.h"
#include "tools/stereoconv/output_format.h"

namespace stereoconv {

// The size of each eye view in the pair against the picture size (the
// input's, or --size).
enum class EyeSize {
  Full,
  HalfHeight, // the layout stacks or interleaves the rows of two eyes in one picture height
  HalfWidth,  // the layout interleaves the columns of two eyes in one picture width
};

struct StereoLayout {
  const char* name;           // the --format name
  const char* help;           // its line in --help
  const char* stereo3dOutput; // stereo3d's output format for the pair
  EyeSize eyes;
  int frameRateFactor;        // output frames per source frame
  StereoSignal signal;
};

std::span<const StereoLayout> stereoLayouts();
// The table's entry of this name, or null.
const StereoLayout* findStereoLayout(std::string_view name);

// The format every layout is made from: the full-width pair.
const OutputFormat& layoutPairFormat();

// Each eye's size in the pair for `picture`.
FrameSize layoutEyeSize(const StereoLayout& layout, FrameSize picture);

// The size of the converter's output frame for `picture` in `format`, or in
// the pair `layout` is made from (when not null).
FrameSize convertedFrameSize(const OutputFormat& format, const StereoLayout* layout, FrameSize picture);

} // namespace stereoconv
