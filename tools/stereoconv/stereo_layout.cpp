/*
 * Holds the table of layouts made from a side-by-side pair and answers lookups and size questions
 * about it. A caller finds an entry by name, then passes it to the size functions, which reduce
 * the picture to the eye's size before the pair's frame size is worked out.
 */
#include "tools/stereoconv/stereo_layout.h"

#include <algorithm>

namespace stereoconv {
namespace {

constexpr int kSwapped = AV_STEREO3D_FLAG_INVERT;

constexpr StereoSignal packed(AVStereo3DType type, int flags = 0) {
  return {.packed = true, .type = type, .flags = flags};
}
// Half-height views are marked by the pixel shape too, as half-width ones
// are; interleaved rows and columns keep square pixels, since a screen must
// show them pixel for pixel.
constexpr StereoSignal halfHeight(StereoSignal signal) {
  signal.halfHeightViews = true;
  return signal;
}

// Anaglyphs and single eyes are flat pictures to a player.
constexpr StereoSignal kFlat{};

// Swapped entries differ from their plain ones in both the stereo3d code and the flag, which have
// to agree on which eye comes first. Only "frames" makes two output frames per source frame.
const StereoLayout kLayouts[] = {
    {"red-cyan-dubois", "red/cyan anaglyph, Dubois colours", "arcd", EyeSize::Full, 1, kFlat},
    {"red-cyan-gray", "red/cyan anaglyph in grey", "arcg", EyeSize::Full, 1, kFlat},
    {"red-cyan-half", "red/cyan anaglyph, half colour", "arch", EyeSize::Full, 1, kFlat},
    {"green-magenta-dubois", "green/magenta anaglyph, Dubois colours", "agmd", EyeSize::Full, 1,
     kFlat},
    {"amber-blue-dubois", "amber/blue anaglyph, Dubois colours", "aybd", EyeSize::Full, 1, kFlat},
    {"tb", "top-bottom, half-height eyes, left on top", "ab2l", EyeSize::HalfHeight, 1,
     halfHeight(packed(AV_STEREO3D_TOPBOTTOM))},
    {"tb-swapped", "as tb, right eye on top", "ab2r", EyeSize::HalfHeight, 1,
     halfHeight(packed(AV_STEREO3D_TOPBOTTOM, kSwapped))},
    {"tb-full", "top-bottom, full-height eyes, left on top", "abl", EyeSize::Full, 1,
     packed(AV_STEREO3D_TOPBOTTOM)},
    {"tb-full-swapped", "as tb-full, right eye on top", "abr", EyeSize::Full, 1,
     packed(AV_STEREO3D_TOPBOTTOM, kSwapped)},
    {"rows", "interleaved rows, the left eye's first", "irl", EyeSize::HalfHeight, 1,
     packed(AV_STEREO3D_LINES)},
    {"columns", "interleaved columns, the left eye's first", "icl", EyeSize::HalfWidth, 1,
     packed(AV_STEREO3D_COLUMNS)},
    {"frames", "left, then right frames: twice the rate", "al", EyeSize::Full, 2,
     packed(AV_STEREO3D_FRAMESEQUENCE)},
    {"left", "the left eye alone", "ml", EyeSize::Full, 1, kFlat},
    {"right", "the right eye alone", "mr", EyeSize::Full, 1, kFlat},
};

} // namespace

std::span<const StereoLayout> stereoLayouts() { return kLayouts; }

// Compares whole names, case included; the pointer refers to the static table, so nobody frees it.
const StereoLayout* findStereoLayout(std::string_view name) {
  for (const StereoLayout& layout : kLayouts)
    if (name == layout.name) return &layout;
  return nullptr;
}

// Dereferenced without a check, so the output formats must keep an entry named sbs-full.
const OutputFormat& layoutPairFormat() { return *findOutputFormat("sbs-full"); }

// Integer halving drops an odd row or column: 1920x1081 at half height gives 1920x540 eyes. The
// max keeps a one-row picture from shrinking to zero.
FrameSize layoutEyeSize(const StereoLayout& layout, FrameSize picture) {
  switch (layout.eyes) {
    case EyeSize::HalfHeight: return {picture.width, std::max(1, picture.height / 2)};
    case EyeSize::HalfWidth: return {std::max(1, picture.width / 2), picture.height};
    case EyeSize::Full: break;
  }
  return picture;
}

FrameSize convertedFrameSize(const OutputFormat& format, const StereoLayout* layout, FrameSize picture) {
  // Without a layout the picture size goes to the format unchanged.
  return outputFrameSize(format, layout ? layoutEyeSize(*layout, picture) : picture);
}

} // namespace stereoconv
