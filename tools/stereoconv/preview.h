// The preview: one still with a chosen frame in the chosen layout beside the
// source frame, under a one-line caption.
#pragma once

#include <optional>
#include <string>

#include "tools/stereoconv/options.h"
#include "tools/stereoconv/stereo_layout.h"

namespace stereoconv {

struct PreviewSettings {
  std::string input;
  std::string output; // an image file
  const StereoLayout* layout = nullptr;
  int fieldMode = 0;
  unsigned int depthPercent = 100;
  std::optional<FrameSize> size; // the frame size of the layout; the input's when absent
  double atSeconds = 0;          // the first frame at or after this time is shown
  bool overwrite = false;
};

// Which frame the converter showed to the right eye, told apart by
// comparing the right-eye view with the views a fresh converter shows for
// each of the two frames.
enum class RightEyeSource { CurrentFrame, PreviousFrame, Either, Unknown };

std::string rightEyeText(RightEyeSource source);

// Throws ToolError, UsageError for a time past the end of the video.
void writePreview(const PreviewSettings& settings);

} // namespace stereoconv
