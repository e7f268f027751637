// Texel storage rules: how colours become bytes or half floats and back.
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/program.h"
#include "platform/texel_access.h"

namespace sw {

std::uint8_t unormToByte(float value) {
  // Worked in double, where value * 255 + 0.5 is exact, so the nearest step
  // is found without a second rounding; `!(value > 0)` also catches NaN.
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 255;
  // The sum lies in [0.5, 255.5): truncation is the floor.
  return static_cast<std::uint8_t>(static_cast<double>(value) * 255.0 + 0.5);
}

std::uint16_t floatToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

  constexpr std::uint32_t kInfinity = 0x7F800000u;
  constexpr std::uint32_t kFirstOverflow = 0x477FF000u; // 65520: rounds past 65504
  constexpr std::uint32_t kSmallestNormalHalf = 0x38800000u; // 2^-14
  constexpr std::uint32_t kHalfOfSmallestSubnormal = 0x33000000u; // 2^-25
  constexpr std::uint16_t kLargestFinite = 0x7BFFu;

  if (magnitude > kInfinity) {
    // NaN stays NaN: keep the top payload bits and force the quiet bit.
    return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x03FFu));
  }
  if (magnitude >= kFirstOverflow) return static_cast<std::uint16_t>(sign | kLargestFinite);

  if (magnitude >= kSmallestNormalHalf) {
    // Rebias the exponent (127 -> 15) and drop 13 mantissa bits, rounding to
    // nearest even; a carry out of the mantissa correctly bumps the exponent.
    std::uint32_t half = (magnitude - 0x38000000u) >> 13;
    const std::uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }

  // At most 2^-25 rounds to zero (2^-25 itself is a tie and zero is even).
  if (magnitude <= kHalfOfSmallestSubnormal) return sign;

  // Subnormal half: the value in units of 2^-24, rounded to nearest even. A
  // result of 1024 is the smallest normal half, which the same bits encode.
  const std::uint32_t exponent = magnitude >> 23;
  const std::uint32_t mantissa = (magnitude & 0x007FFFFFu) | 0x00800000u;
  const std::uint32_t shift = 126u - exponent; // 14 .. 24
  std::uint32_t half = mantissa >> shift;
  const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
  const std::uint32_t halfway = 1u << (shift - 1u);
  if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

float halfToFloat(std::uint16_t half) { return detail::halfBitsToFloat(half); }

int bytesPerTexel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return 4;
    case D3DFMT_A16B16G16R16F: return 8;
    case D3DFMT_R8G8B8: return 3;
    default: return 0;
  }
}

float4 TextureView::texel(int x, int y) const { return detail::readTexel(*this, x, y); }

ChannelBytes channelBytes(D3DFORMAT format, int channel) {
  // A8R8G8B8 stores blue, green, red, alpha; A16B16G16R16F red, green,
  // blue, alpha.
  static constexpr int kByteOf[4] = {2, 1, 0, 3};
  if (format == D3DFMT_A8R8G8B8) return {kByteOf[channel], 1};
  if (format == D3DFMT_A16B16G16R16F) return {2 * channel, 2};
  return {};
}

namespace {

// storeSpan's rules, channel by channel, for the channels of the row's mask;
// the others as the kept row holds them.
void storeMaskedSpan(const TargetRow& row, int x0, int x1, const float4* colors) {
  const int bytes = bytesPerTexel(row.format);
  std::uint8_t* p = row.pixels + static_cast<std::ptrdiff_t>(x0) * bytes;
  for (int x = x0; x < x1; ++x, p += bytes, ++colors) {
    if (row.keptFrom) std::memcpy(p, row.keptFrom + static_cast<std::ptrdiff_t>(x) * bytes, bytes);
    const float channels[4] = {colors->x, colors->y, colors->z, colors->w};
    for (int c = 0; c < 4; ++c) {
      if ((row.writeMask >> c & 1u) == 0) continue;
      std::uint8_t* at = p + channelBytes(row.format, c).offset;
      if (row.format == D3DFMT_A8R8G8B8) {
        *at = unormToByte(channels[c]);
      } else if (row.format == D3DFMT_A16B16G16R16F) {
        const std::uint16_t half = floatToHalf(channels[c]);
        std::memcpy(at, &half, sizeof half);
      }
    }
  }
}

} // namespace

void storeSpan(const TargetRow& row, int x0, int x1, const float4* colors) {
  if (row.writeMask != kEveryChannel) {
    storeMaskedSpan(row, x0, x1, colors);
    return;
  }
  if (row.format == D3DFMT_A8R8G8B8) {
    std::uint8_t* p = row.pixels + static_cast<std::ptrdiff_t>(x0) * 4;
    for (int x = x0; x < x1; ++x, p += 4, ++colors) {
      p[0] = unormToByte(colors->z);
      p[1] = unormToByte(colors->y);
      p[2] = unormToByte(colors->x);
      p[3] = unormToByte(colors->w);
    }
  } else if (row.format == D3DFMT_A16B16G16R16F) {
    std::uint8_t* p = row.pixels + static_cast<std::ptrdiff_t>(x0) * 8;
    for (int x = x0; x < x1; ++x, p += 8, ++colors) {
      const std::uint16_t halves[4] = {floatToHalf(colors->x), floatToHalf(colors->y),
                                       floatToHalf(colors->z), floatToHalf(colors->w)};
      std::memcpy(p, halves, sizeof halves);
    }
  }
}

void storePixel(const TargetRow& row, int x, const float4& color) { storeSpan(row, x, x + 1, &color); }

void shadeSpanByReference(ReferenceProgram reference, const DrawContext& context, const Span& span,
                          const SpanTargets& targets) {
  for (int x = span.x0; x < span.x1; ++x) {
    const Fragment fragment{x, span.y, span.u(x), span.v(x)};
    FragmentOutput output;
    if (!reference(context, fragment, output)) continue;
    for (int t = 0; t < targets.count; ++t) storePixel(targets.rows[t], x, output.color[t]);
  }
}

} // namespace sw
