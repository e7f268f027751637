#include "tools/stereoconv/stereo_layout.h"

#include <algorithm>

#include <ze2Zez3OZarozo.h>

namespace stereoconv {
namespace {

constexpr int kLeftRight = ROVI3D_OUTPUT_SIDE_BY_SIDE;

// The filter layouts take the pair at the frame height unless they halve it.
StereoLayout filtered(const char* name, const char* help, const char* output, EyeSize eyes = EyeSize::Full,
                      int frameRateFactor = 1) {
  return {name, help, kLeftRight, true, output, eyes, frameRateFactor, false, AV_STEREO3D_2D, 0};
}

StereoLayout signalled(StereoLayout layout, AVStereo3DType type, int flags = 0) {
  layout.signalled = true;
  layout.stereoType = type;
  layout.stereoFlags = flags;
  return layout;
}

std::vector<StereoLayout> makeLayouts() {
  const int swapped = AV_STEREO3D_FLAG_INVERT;
  return {
      {"red-cyan", "the library's own red/cyan anaglyph (default)", ROVI3D_OUTPUT_RED_CYAN, false, nullptr,
       EyeSize::Full, 1, false, AV_STEREO3D_2D, 0},
      filtered("red-cyan-dubois", "colour-balanced red/cyan anaglyph (Dubois)", "arcd"),
      filtered("red-cyan-gray", "grey red/cyan anaglyph", "arcg"),
      filtered("red-cyan-half", "half-colour red/cyan anaglyph", "arch"),
      filtered("green-magenta-dubois", "colour-balanced green/magenta anaglyph (Dubois)", "agmd"),
      filtered("amber-blue-dubois", "colour-balanced amber/blue anaglyph (Dubois)", "aybd"),
      {"sbs", "side by side, left eye left, each eye half the width", ROVI3D_OUTPUT_SIDE_BY_SIDE, false, nullptr,
       EyeSize::Full, 1, true, AV_STEREO3D_SIDEBYSIDE, 0},
      {"sbs-swapped", "side by side, right eye left, each eye half the width", ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED,
       false, nullptr, EyeSize::Full, 1, true, AV_STEREO3D_SIDEBYSIDE, swapped},
      {"sbs-full", "side by side, left eye left, each eye at full size (twice the width)",
       ROVI3D_OUTPUT_SIDE_BY_SIDE, true, nullptr, EyeSize::Full, 1, true, AV_STEREO3D_SIDEBYSIDE, 0},
      {"sbs-full-swapped", "side by side, right eye left, each eye at full size (twice the width)",
       ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED, true, nullptr, EyeSize::Full, 1, true, AV_STEREO3D_SIDEBYSIDE, swapped},
      signalled(filtered("tb", "top-bottom, left eye on top, each eye half the height", "ab2l", EyeSize::HalfHeight),
                AV_STEREO3D_TOPBOTTOM),
      signalled(filtered("tb-swapped", "top-bottom, right eye on top, each eye half the height", "ab2r",
                         EyeSize::HalfHeight),
                AV_STEREO3D_TOPBOTTOM, swapped),
      signalled(filtered("tb-full", "top-bottom, left eye on top, each eye at full size (twice the height)", "abl"),
                AV_STEREO3D_TOPBOTTOM),
      signalled(filtered("tb-full-swapped", "top-bottom, right eye on top, each eye at full size (twice the height)",
                         "abr"),
                AV_STEREO3D_TOPBOTTOM, swapped),
      signalled(filtered("rows", "interleaved rows for passive screens, left eye on the top row", "irl",
                         EyeSize::HalfHeight),
                AV_STEREO3D_LINES),
      signalled(filtered("columns", "interleaved columns, left eye in the first column", "icl", EyeSize::HalfWidth),
                AV_STEREO3D_COLUMNS),
      signalled(filtered("frames", "frame-sequential, left then right: twice the frame rate", "al", EyeSize::Full, 2),
                AV_STEREO3D_FRAMESEQUENCE),
      filtered("left", "the left eye alone", "ml"),
      filtered("right", "the right eye alone", "mr"),
  };
}

} // namespace

const std::vector<StereoLayout>& stereoLayouts() {
  static const std::vector<StereoLayout> layouts = makeLayouts();
  return layouts;
}

const StereoLayout* findStereoLayout(const std::string& name) {
  const std::vector<StereoLayout>& layouts = stereoLayouts();
  const auto found = std::find_if(layouts.begin(), layouts.end(), [&](const StereoLayout& l) { return name == l.name; });
  return found == layouts.end() ? nullptr : &*found;
}

const StereoLayout& defaultStereoLayout() { return stereoLayouts().front(); }

std::string stereoLayoutNames() {
  std::string names;
  for (const StereoLayout& layout : stereoLayouts()) names += (names.empty() ? "" : ", ") + std::string(layout.name);
  return names;
}

std::string stereoLayoutHelp() {
  std::size_t widest = 0;
  for (const StereoLayout& layout : stereoLayouts()) widest = std::max(widest, std::string(layout.name).size());
  std::string lines;
  for (const StereoLayout& layout : stereoLayouts())
    lines += "    " + std::string(layout.name) + std::string(widest + 2 - std::string(layout.name).size(), ' ') +
             layout.help + "\n";
  return lines;
}

FrameSize converterPictureSize(const StereoLayout& layout, FrameSize frame) {
  if (!layout.pairOutput) return frame;
  switch (layout.eyes) {
    case EyeSize::HalfHeight: return {2 * frame.width, std::max(1, frame.height / 2)};
    case EyeSize::HalfWidth: return {2 * std::max(1, frame.width / 2), frame.height};
    case EyeSize::Full: break;
  }
  return {2 * frame.width, frame.height};
}

} // namespace stereoconv
