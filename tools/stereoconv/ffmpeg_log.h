// FFmpeg's own diagnostics on stderr: one line each, from the chosen level
// up, each prefixed with the name of the file being converted; and the
// tool's warnings at the same level.
#pragma once

#include <string>

namespace stereoconv {

// Routes FFmpeg's messages of `level` (an AV_LOG_* value) and more severe.
void routeFfmpegLog(int level, const std::string& inputName);

// The tool's own warning "stereoconv: <subject>: <text>", shown where the
// level shows FFmpeg's warnings.
void toolWarning(const std::string& subject, const std::string& text);

} // namespace stereoconv
