// The two jobs of the tool: a media file to a media file, and raw frames to
// raw frames. Both write through a temporary file and throw on failure.
#pragma once

#include <string>

#include "tools/stereoconv/options.h"

namespace stereoconv {

// The output must not be the input under another name (a symlink, a hard
// link, another path): replacing it would destroy the source. Throws ToolError.
void refuseSameFile(const std::string& input, const std::string& output);

void convertMediaFile(const Options& options, bool showProgress);
void convertRawFrames(const Options& options, bool showProgress);

} // namespace stereoconv
