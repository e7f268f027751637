// One frame from the caller's bitmap to the output bitmap.
#pragma once

#include "converter/StereoConv.h"

// Converts `input` into the image whose address `output` holds: 1, or 0
// when an argument is null or the resources cannot be built for the sizes.
int applyFrame(StereoConv& converter, const void* input, void* const* output);
