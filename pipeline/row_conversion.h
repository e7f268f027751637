// The byte maps between a bitmap row (blue, green, red per pixel) and a
// texture row (blue, green, red, alpha per texel), in a plain form that
// reads like the rule and a fast form that gives the same bytes: the row
// kernels of the device (platform/texel_kernels.h).
#pragma once

#include <cstdint>

// Pixel x becomes texel x with the same byte order and alpha 255.
void expandRowReference(const std::uint8_t* bgr, std::uint8_t* bgra, int width);
// Texel x gives its blue, green and red bytes to pixel x; alpha is dropped.
void packRowReference(const std::uint8_t* bgra, std::uint8_t* bgr, int width);

// The same maps, as fast as this processor allows.
void expandRow(const std::uint8_t* bgr, std::uint8_t* bgra, int width);
void packRow(const std::uint8_t* bgra, std::uint8_t* bgr, int width);
