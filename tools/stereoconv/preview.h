// The preview: one still with a chosen frame in the chosen layout beside the
// source frame, under a one-line caption.
#pragma once

#include <string>

#include "tools/stereoconv/options.h"

namespace stereoconv {

// Which frame the converter showed to the right eye, told apart by
// comparing the right-eye view with the views a fresh converter shows for
// each of the two frames.
enum class RightEyeSource { CurrentFrame, PreviousFrame, Either, Unknown };

std::string rightEyeText(RightEyeSource source);

// Writes the preview of `options.input` at `options.previewAt` seconds to
// `options.output`. Throws ToolError, UsageError for a time past the end of
// the video.
void writePreview(const Options& options);

} // namespace stereoconv
