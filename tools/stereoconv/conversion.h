// The two jobs of the tool: a media file to a media file, and raw frames to
// raw frames. Both write through a temporary file and throw on failure.
#pragma once

#include "tools/stereoconv/options.h"

namespace stereoconv {

void convertMediaFile(const Options& options, bool showProgress);
void convertRawFrames(const Options& options, bool showProgress);

} // namespace stereoconv
