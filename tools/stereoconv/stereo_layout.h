// The stereo layouts the tool writes: the library's own pictures, and the
// layouts libavfilter's stereo3d filter makes from the full-width pair of eye
// views (left eye left, each at full resolution).
#pragma once

#include <string>
#include <vector>

#include "tools/stereoconv/options.h"

extern "C" {
#include <libavutil/stereo3d.h>
}

namespace stereoconv {

// The size of each eye view inside the converter's pair, against the frame
// size the user asked for (the input's, or --size).
enum class EyeSize {
  Full,       // each eye at the frame size
  HalfHeight, // half the rows: the layout stacks or interleaves the rows of two eyes
  HalfWidth,  // half the columns: the layout interleaves the columns of two eyes
};

struct StereoLayout {
  const char* name;          // the --format name
  const char* help;          // its line in --help
  int converterMode;         // the library's output format code
  bool pairOutput;           // the converter writes two eyes side by side at full width
  const char* stereo3dOutput; // stereo3d's output for the pair; null: the converter's picture is the output
  EyeSize eyes;              // for a pair: each eye's size against the frame size
  int frameRateFactor;       // output frames per source frame
  bool signalled;            // the output carries stereo side data of `stereoType` and `stereoFlags`
  AVStereo3DType stereoType;
  int stereoFlags;
};

// Every layout, in the order --help lists them.
const std::vector<StereoLayout>& stereoLayouts();

// The layout of this --format name, or null.
const StereoLayout* findStereoLayout(const std::string& name);
const StereoLayout& defaultStereoLayout();

// The names, comma separated, for messages.
std::string stereoLayoutNames();

// The --help lines: each name and its meaning, one line each.
std::string stereoLayoutHelp();

// The size of the converter's picture for `frame`: the pair for the layouts
// made from it, else the frame itself.
FrameSize converterPictureSize(const StereoLayout& layout, FrameSize frame);

} // namespace stereoconv
