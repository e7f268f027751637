/*
 * Forwards row conversions to kernel tables fetched on each call, one for the Reference pair and
 * one for the other.
 */
#include "pipeline/row_conversion.h"

#include "platform/texel_kernels.h"

// Width counts pixels: 5 take 15 bytes in bgr, 20 in bgra.
void expandRowReference(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
  sw::referenceTexelKernels().expandRow(bgr, bgra, width);
}

void packRowReference(const std::uint8_t* bgra, std::uint8_t* bgr, int width) {
  sw::referenceTexelKernels().packRow(bgra, bgr, width);
}

void expandRow(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
  sw::texelKernels().expandRow(bgr, bgra, width);
}

// Expanding the packed row again gives alpha 255, whatever it was.
void packRow(const std::uint8_t* bgra, std::uint8_t* bgr, int width) { sw::texelKernels().packRow(bgra, bgr, width); }
