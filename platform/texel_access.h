// Inline forms of the texel rules for the device's own hot loops: the same
// arithmetic as halfToFloat and TextureView::texel in formats.cpp.
#pragma once

#include <bit>
#include <cstring>

#include "platform/program.h"

namespace sw::detail {

inline float halfBitsToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x03FFu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24, exact in single precision.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

inline float4 readTexel(const TextureView& view, int x, int y) {
  if (view.format == D3DFMT_A8R8G8B8) {
    const std::uint8_t* p = view.row(y) + static_cast<std::ptrdiff_t>(x) * 4;
    return {byteToUnorm(p[2]), byteToUnorm(p[1]), byteToUnorm(p[0]), byteToUnorm(p[3])};
  }
  if (view.format == D3DFMT_A16B16G16R16F) {
    std::uint16_t halves[4];
    std::memcpy(halves, view.row(y) + static_cast<std::ptrdiff_t>(x) * 8, sizeof halves);
    return {halfBitsToFloat(halves[0]), halfBitsToFloat(halves[1]), halfBitsToFloat(halves[2]),
            halfBitsToFloat(halves[3])};
  }
  return {0, 0, 0, 1};
}

} // namespace sw::detail
