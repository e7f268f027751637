/*
 * Keeps the formats in one constant table and answers lookups from it. The table has static
 * storage, so the span, pointers and references handed out stay valid for the whole run.
 */
#include "tools/stereoconv/output_format.h"

#include <ze2Zez3OZarozo.h>

namespace stereoconv {
namespace {

constexpr StereoSignal kSideBySide{.packed = true, .type = AV_STEREO3D_SIDEBYSIDE};
constexpr StereoSignal kSideBySideSwapped{.packed = true, .type = AV_STEREO3D_SIDEBYSIDE, .flags = AV_STEREO3D_FLAG_INVERT};

// Works on a copy of the signal, so kSideBySide itself still describes full-width eyes for
// sbs-full.
constexpr StereoSignal halfWidth(StereoSignal signal) {
  signal.halfWidthViews = true;
  return signal;
}

// The first entry is what defaultOutputFormat() returns, so its place matters.
const OutputFormat kFormats[] = {
    {"red-cyan", "a red/cyan anaglyph (the default)", ROVI3D_OUTPUT_RED_CYAN, 1, {}},
    {"sbs", "side by side, half-width eyes, left eye left",
     ROVI3D_OUTPUT_SIDE_BY_SIDE, 1, halfWidth(kSideBySide)},
    {"sbs-swapped", "as sbs, right eye left", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, 1,
     halfWidth(kSideBySideSwapped)},
    {"sbs-full", "full-width eyes side by side, left eye left", ROVI3D_OUTPUT_SIDE_BY_SIDE, 2,
     kSideBySide},
    {"sbs-full-swapped", "as sbs-full, right eye left", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, 2,
     kSideBySideSwapped},
};

} // namespace

std::span<const OutputFormat> outputFormats() { return kFormats; }

const OutputFormat* findOutputFormat(std::string_view name) {
  for (const OutputFormat& format : kFormats)
    if (name == format.name) return &format;
  return nullptr;
}

const OutputFormat& defaultOutputFormat() { return kFormats[0]; }

// A 1920x1080 picture gives 3840x1080 with sbs-full (factor 2) and stays 1920x1080 with sbs.
FrameSize outputFrameSize(const OutputFormat& format, FrameSize picture) {
  return {picture.width * format.widthFactor, picture.height};
}

} // namespace stereoconv
