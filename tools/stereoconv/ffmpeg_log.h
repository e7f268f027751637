// FFmpeg's own diagnostics on stderr: one line each, from the chosen level
// up, each prefixed with the name of the file being converted.
#pragma once

#include <string>

namespace stereoconv {

// Routes FFmpeg's messages of `level` (an AV_LOG_* value) and more severe.
void routeFfmpegLog(int level, const std::string& inputName);

} // namespace stereoconv
