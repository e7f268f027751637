// The frame sizes the converter takes, checked before anything is allocated
// for the frames: every input and output frame is held in textures of its
// size, and the device makes none wider or taller than 8192 pixels; one
// field of a frame fills a texture of half the frame's height.
#pragma once

#include <string>

#include "tools/stereoconv/options.h"

namespace stereoconv {

inline constexpr int kMaxConverterSide = 8192;

// Why the converter cannot take frames of `size`, as a predicate ("is wider
// than the converter's limit of 8192 pixels"), or empty when it can.
std::string frameSizeProblem(FrameSize size, bool oneField);

// Throws UsageError naming --raw or --size when either is beyond the limits.
void checkOptionSizes(const Options& options);

// Throws ToolError naming `input` when its own picture is beyond the limits.
void checkInputSize(const std::string& input, FrameSize size, const Options& options);

} // namespace stereoconv
