// Inline forms of the texel rules for hot loops: the same arithmetic as
// halfToFloat and TextureView::texel in formats.cpp, and the point-sampling
// rule behind pointTexel (sampling.cpp), for loops that index many taps.
#pragma once

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/program.h"

namespace sw::detail {

// floor() without the library call it is on the baseline instruction set;
// from 2^52 on every double is whole, and NaN passes through.
inline double floorOf(double x) {
  if (!(std::fabs(x) < 0x1p52)) return x;
  const double truncated = static_cast<double>(static_cast<long long>(x));
  return truncated > x ? truncated - 1 : truncated;
}

// The whole number at or below `position`, except that a position within
// kEdgeTolerance below the next whole number counts as on it.
inline double snappedFloor(double position) {
  const double below = floorOf(position);
  return (below + 1) - position <= kEdgeTolerance ? below + 1 : below;
}

inline int address(double index, int n, D3DTEXTUREADDRESS mode) {
  if (index >= 0 && index < n) return static_cast<int>(index);
  if (mode == D3DTADDRESS_CLAMP) return index < 0 || std::isnan(index) ? 0 : n - 1;
  // Wrapping: one texture width away needs no division.
  if (index < 0 && index >= -n) return static_cast<int>(index + n);
  if (index >= n && index < 2.0 * n) return static_cast<int>(index - n);
  double wrapped = index - static_cast<double>(n) * floorOf(index / n);
  // Far from the texture the division rounds; keep the result inside it.
  if (!(wrapped >= 0)) wrapped = 0;
  if (wrapped > n - 1) wrapped = n - 1;
  return static_cast<int>(wrapped);
}

// A position within kEdgeTolerance of a texel edge counts as on it and
// takes the texel after the edge.
inline int pointIndex(double u, int n, D3DTEXTUREADDRESS mode) {
  if (n <= 0) return 0;
  return address(snappedFloor(u * n), n, mode);
}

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
