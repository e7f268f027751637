// The preview: one still with a chosen frame in the chosen layout beside the
// source frame, under a one-line caption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/stereoconv/options.h"

namespace stereoconv {

// Which frame the converter showed to the right eye, told apart by
// comparing the right-eye view with the views a fresh converter shows for
// each of the two frames.
enum class RightEyeSource { CurrentFrame, PreviousFrame, Either, Unknown };

// The eyes as the converter's side-by-side picture of `size`: the right eye
// is the right half in mode 4 and the left half in mode 8.
struct EyePair {
  int mode;
  FrameSize size;
};

// Where the right eye of `shownEyes`, the converter's picture for `current`
// (`previous` before it, or null for the first frame), came from; the views
// of each frame come from a fresh converter with the same settings.
RightEyeSource findRightEyeSource(const std::vector<std::uint8_t>& shownEyes, const std::vector<std::uint8_t>& current,
                                  const std::vector<std::uint8_t>* previous, const EyePair& eyes, int fieldMode,
                                  unsigned int depthPercent);

std::string rightEyeText(RightEyeSource source);

// Writes the preview of `options.input` at `options.previewAt` seconds to
// `options.output`. Throws ToolError, UsageError for a time past the end of
// the video.
void writePreview(const Options& options);

} // namespace stereoconv
