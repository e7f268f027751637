// Helpers the span forms of the frame-size passes share: byte texels read as
// four float lanes, lanes stored as bytes, the sampling rules of the device
// without a call per pixel, per-draw tables in the device's scratch memory,
// and the per-pixel fallback for draws a span form has no fast path for.
//
// Each helper gives exactly what the device's own function gives: a lane
// does, for its channel, the float operations the reference form does, in
// the same order (the build keeps multiplies and adds apart), so a span form
// built from them stores the same bytes as its reference form.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/program.h"

namespace fx::kernels {

// ------------------------------------------------------------ byte texels --

constexpr int kTexelBytes = 4; // A8R8G8B8: blue, green, red, alpha in memory

// The four channels of a byte texel in memory order: lane 0 blue, 1 green,
// 2 red, 3 alpha.
using Lanes = float __attribute__((vector_size(16)));
using LaneInts = std::int32_t __attribute__((vector_size(16)));

// byte / 255 in every lane, as sw::byteToUnorm reads each channel.
inline Lanes readTexel(const std::uint8_t* texel) {
#if defined(__SSE2__)
  std::int32_t bits;
  std::memcpy(&bits, texel, sizeof bits);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero);
  return static_cast<Lanes>(_mm_cvtepi32_ps(words)) * (1.0f / 255.0f);
#else
  const LaneInts bytes = {texel[0], texel[1], texel[2], texel[3]};
  return __builtin_convertvector(bytes, Lanes) * (1.0f / 255.0f);
#endif
}

// Blue, green and red of `color` stored as an A8R8G8B8 target stores them
// (sw::unormToByte: clamped to 0..1, NaN as 0, then the nearest step,
// floor(v * 255 + 0.5), which double precision computes exactly), and an
// alpha of 255.
inline void storeOpaque(std::uint8_t* pixel, Lanes color) {
  const Lanes zero = {0, 0, 0, 0};
  const Lanes one = {1, 1, 1, 1};
  color = color > zero ? color : zero; // NaN compares false
  color = color < one ? color : one;
  using Doubles = double __attribute__((vector_size(16)));
  const Doubles low = __builtin_convertvector(__builtin_shufflevector(color, color, 0, 1), Doubles) * 255.0 + 0.5;
  const Doubles high = __builtin_convertvector(__builtin_shufflevector(color, color, 2, 3), Doubles) * 255.0 + 0.5;
#if defined(__SSE2__)
  const __m128i steps = _mm_unpacklo_epi64(_mm_cvttpd_epi32(static_cast<__m128d>(low)),
                                           _mm_cvttpd_epi32(static_cast<__m128d>(high)));
  const __m128i words = _mm_packs_epi32(steps, steps);
  const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  const std::uint32_t opaque = bytes | 0xff000000u;
  std::memcpy(pixel, &opaque, sizeof opaque);
#else
  pixel[0] = static_cast<std::uint8_t>(low[0]);
  pixel[1] = static_cast<std::uint8_t>(low[1]);
  pixel[2] = static_cast<std::uint8_t>(high[0]);
  pixel[3] = 255;
#endif
}

// storeOpaque for colors[0 .. count) into pixels 0 .. count of a row, four
// at a time.
inline void storeOpaqueRow(std::uint8_t* pixels, const Lanes* colors, int count) {
  int n = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128d scale = _mm_set1_pd(255.0);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  auto steps = [&](Lanes color) {
    const __m128 clamped = _mm_min_ps(_mm_max_ps(static_cast<__m128>(color), zero), one); // max takes 0 for NaN
    const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(clamped), scale), half);
    const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(clamped, clamped)), scale), half);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  };
  for (; n + 4 <= count; n += 4) {
    const __m128i first = _mm_packs_epi32(steps(colors[n]), steps(colors[n + 1]));
    const __m128i second = _mm_packs_epi32(steps(colors[n + 2]), steps(colors[n + 3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + n * kTexelBytes),
                     _mm_or_si128(_mm_packus_epi16(first, second), alpha));
  }
#endif
  for (; n < count; ++n) storeOpaque(pixels + n * kTexelBytes, colors[n]);
}

// An opaque copy of a byte texel. A byte read and stored again is the same
// byte, so copying the bytes is the same as sampling and storing.
inline void copyOpaque(std::uint8_t* pixel, const std::uint8_t* texel) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t bits;
    std::memcpy(&bits, texel, sizeof bits);
    bits |= 0xff000000u; // alpha, the byte at the highest address
    std::memcpy(pixel, &bits, sizeof bits);
  } else {
    std::memcpy(pixel, texel, 3);
    pixel[3] = 255;
  }
}

// Red from `redSource`, the other lanes from `rest`.
inline Lanes withRedOf(Lanes rest, Lanes redSource) {
  const LaneInts red = {0, 0, -1, 0};
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneInts>(redSource) & red) |
                                 (reinterpret_cast<LaneInts>(rest) & ~red));
}

// sw::blend in every lane.
inline Lanes blend(Lanes a, Lanes b, float weight) { return a + weight * (b - a); }

// ------------------------------------------------------------- conditions --

// A sampler whose reads a span form may take straight from the texture rows:
// a bound A8R8G8B8 texture, `filter` for both magnification and
// minification, and clamped addressing on both axes.
inline bool readsBytes(const sw::Sampler& sampler, D3DTEXTUREFILTERTYPE filter) {
  const sw::SamplerState& state = sampler.state;
  return sampler.texture.bound() && sampler.texture.format == D3DFMT_A8R8G8B8 && sampler.texture.width > 0 &&
         sampler.texture.height > 0 && state.magFilter == filter && state.minFilter == filter &&
         state.addressU == D3DTADDRESS_CLAMP && state.addressV == D3DTADDRESS_CLAMP;
}

// The draw writes one A8R8G8B8 target.
inline bool storesBytes(const sw::SpanTargets& targets) {
  return targets.count == 1 && targets.rows[0].format == D3DFMT_A8R8G8B8;
}

// --------------------------------------------------------- sampling rules --

// Span forms work on chunks of this many pixels, with the chunk's positions,
// taps and colours in arrays on the stack.
constexpr int kChunk = 64;

using Doubles = double __attribute__((vector_size(16)));
using DoubleMask = std::int64_t __attribute__((vector_size(16)));
using IntPair = std::int32_t __attribute__((vector_size(8)));

// The sampling rules of the device on two positions at once, for
// |position| < 1e9 where the conversions to int are exact: floor, except
// that a position within sw::kEdgeTolerance of a whole number is that number.
struct SnappedPair {
  Doubles texel;       // the snapped floor
  DoubleMask onWhole;  // the position counted as the whole number
  DoubleMask inRange;  // lanes the rule was worked out for
};

inline SnappedPair snapPair(Doubles position) {
  const Doubles one = {1.0, 1.0};
  const Doubles half = {0.5, 0.5};
  const Doubles tolerance = {sw::kEdgeTolerance, sw::kEdgeTolerance};
  const Doubles range = {1e9, 1e9};
  const DoubleMask inRange = (position < range) & (position > -range); // false for NaN
  const Doubles safe = inRange ? position : Doubles{0.0, 0.0};
  const Doubles truncated = __builtin_convertvector(__builtin_convertvector(safe, IntPair), Doubles);
  const Doubles below = truncated > safe ? truncated - one : truncated;
  const Doubles nearest = safe - below > half ? below + one : below;
  const Doubles distance = safe - nearest;
  const DoubleMask onWhole = (distance <= tolerance) & (distance >= -tolerance);
  return {onWhole ? nearest : below, onWhole, inRange};
}

inline IntPair clampPair(Doubles index, int n) {
  const Doubles last = {static_cast<double>(n - 1), static_cast<double>(n - 1)};
  const Doubles zero = {0.0, 0.0};
  return __builtin_convertvector(index > zero ? (index < last ? index : last) : zero, IntPair);
}

// texels[i] = sw::pointTexel(u[i], n, D3DTADDRESS_CLAMP) for i < count.
inline void pointTexelsClamped(const double* u, int count, int n, int* texels) {
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const Doubles position = Doubles{u[i], u[i + 1]} * static_cast<double>(n);
    const SnappedPair snapped = snapPair(position);
    if (snapped.inRange[0] && snapped.inRange[1]) {
      const IntPair index = clampPair(snapped.texel, n);
      std::memcpy(texels + i, &index, sizeof index);
    } else {
      texels[i] = sw::pointTexel(u[i], n, D3DTADDRESS_CLAMP);
      texels[i + 1] = sw::pointTexel(u[i + 1], n, D3DTADDRESS_CLAMP);
    }
  }
  for (; i < count; ++i) texels[i] = sw::pointTexel(u[i], n, D3DTADDRESS_CLAMP);
}

// ------------------------------------------------------- bilinear samples --

// The taps of a linear sample along a row of a byte texture, as byte offsets
// into the row.
struct ColumnTaps {
  int first = 0;
  int second = 0;
  float weight = 0;
};

inline ColumnTaps columnTaps(const sw::LinearTaps& taps) {
  return {taps.first * kTexelBytes, taps.second * kTexelBytes, taps.weight};
}

// taps[i] = sw::linearTaps(u[i], n, D3DTADDRESS_CLAMP) for i < count.
inline void columnTapsClamped(const double* u, int count, int n, ColumnTaps* taps) {
  using FloatPair = float __attribute__((vector_size(8)));
  const Doubles one = {1.0, 1.0};
  const IntPair texelBytes = {kTexelBytes, kTexelBytes};
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const Doubles position = Doubles{u[i], u[i + 1]} * static_cast<double>(n) - 0.5;
    const SnappedPair snapped = snapPair(position);
    if (snapped.inRange[0] && snapped.inRange[1]) {
      const IntPair first = clampPair(snapped.texel, n) * texelBytes;
      const IntPair second = clampPair(snapped.texel + one, n) * texelBytes;
      const FloatPair weight =
          __builtin_convertvector(snapped.onWhole ? Doubles{0.0, 0.0} : position - snapped.texel, FloatPair);
      taps[i] = {first[0], second[0], weight[0]};
      taps[i + 1] = {first[1], second[1], weight[1]};
    } else {
      taps[i] = columnTaps(sw::linearTaps(u[i], n, D3DTADDRESS_CLAMP));
      taps[i + 1] = columnTaps(sw::linearTaps(u[i + 1], n, D3DTADDRESS_CLAMP));
    }
  }
  for (; i < count; ++i) taps[i] = columnTaps(sw::linearTaps(u[i], n, D3DTADDRESS_CLAMP));
}

// The two rows a linear sample blends.
struct RowTaps {
  const std::uint8_t* top = nullptr;
  const std::uint8_t* bottom = nullptr;
  float weight = 0;
};

inline RowTaps rowTaps(const sw::TextureView& texture, const sw::LinearTaps& taps) {
  return {texture.row(taps.first), texture.row(taps.second), taps.weight};
}

// The texels of one row pair of a byte texture.
struct RowTexels {
  RowTaps rows;
  Lanes top(int offset) const { return readTexel(rows.top + offset); }
  Lanes bottom(int offset) const { return readTexel(rows.bottom + offset); }
};

// Bilinear samples along one row pair, left to right, in the order of
// operations of sw::Sampler::sample: along both rows, then between them.
// Neighbouring pixels mostly read the same two columns, or the next pair
// that shares one of them, so the texels of the last pair are kept as read.
template <typename Texels = RowTexels>
class RowSampler {
 public:
  RowSampler(Texels texels, float rowWeight) : texels_(texels), rowWeight_(rowWeight) {}

  Lanes sample(const ColumnTaps& column) {
    if (column.first != first_) {
      if (column.first == second_) {
        top0_ = top1_;
        bottom0_ = bottom1_;
      } else {
        top0_ = texels_.top(column.first);
        bottom0_ = texels_.bottom(column.first);
      }
      first_ = column.first;
      second_ = -1;
    }
    if (column.second != second_) {
      top1_ = texels_.top(column.second);
      bottom1_ = texels_.bottom(column.second);
      second_ = column.second;
    }
    return blend(blend(top0_, top1_, column.weight), blend(bottom0_, bottom1_, column.weight), rowWeight_);
  }

 private:
  Texels texels_;
  float rowWeight_;
  int first_ = -1; // byte offsets of the columns held, -1 for none
  int second_ = -1;
  Lanes top0_{}, top1_{}, bottom0_{}, bottom1_{};
};

// Pixels x0 <= x < x1 of a byte target row, each the opaque bilinear sample
// with the taps columns[x] on `rows`.
//
// A zero weight leaves the first tap exactly (a + 0 * (b - a) == a for the
// finite values bytes read as), so when every weight is zero the row is a
// copy of the first taps.
inline void storeBilinearRow(const RowTaps& rows, const ColumnTaps* columns, int x0, int x1, std::uint8_t* pixels) {
  bool copy = rows.weight == 0.0f;
  for (int x = x0; copy && x < x1; ++x) copy = columns[x].weight == 0.0f;
  if (copy) {
    for (int x = x0; x < x1; ++x) copyOpaque(pixels + x * kTexelBytes, rows.top + columns[x].first);
    return;
  }
  RowSampler<> sampler(RowTexels{rows}, rows.weight);
  Lanes colors[kChunk];
  for (int x = x0; x < x1; x += kChunk) {
    const int count = x1 - x < kChunk ? x1 - x : kChunk;
    for (int i = 0; i < count; ++i) colors[i] = sampler.sample(columns[x + i]);
    storeOpaqueRow(pixels + x * kTexelBytes, colors, count);
  }
}

// --------------------------------------------------------------- scratch --

// Lays several arrays out in one block of the draw's scratch memory: add()
// each array to learn its offset, reserve() the block, then find each array
// at its offset with at().
class TableLayout {
 public:
  template <typename T>
  std::size_t add(std::size_t count) {
    const std::size_t offset = (bytes_ + kAlignment - 1) / kAlignment * kAlignment;
    bytes_ = offset + count * sizeof(T);
    return offset;
  }

  // Sets context.tables to the aligned block, or to null when the device
  // cannot provide it (the span form then shades per pixel).
  void reserve(sw::DrawContext& context) const {
    auto* block = static_cast<std::uint8_t*>(context.reserveScratch(bytes_ + kAlignment));
    if (block == nullptr) {
      context.tables = nullptr;
      return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    context.tables = block + (kAlignment - address % kAlignment) % kAlignment;
  }

  template <typename T>
  static T* at(void* tables, std::size_t offset) {
    return reinterpret_cast<T*>(static_cast<std::uint8_t*>(tables) + offset);
  }

 private:
  static constexpr std::size_t kAlignment = 64;
  std::size_t bytes_ = 0;
};

// -------------------------------------------------------------- fallback --

// Shades the span pixel by pixel with the reference form and stores what it
// returns, as the device does for a program without a span form: for draws
// a fast path does not cover (float targets, unbound or float sources, other
// sampler states, no tables).
inline void referenceSpan(sw::ReferenceProgram reference, const sw::DrawContext& context, const sw::Span& span,
                          const sw::SpanTargets& targets) {
  for (int x = span.x0; x < span.x1; ++x) {
    const sw::Fragment fragment{x, span.y, span.u(x), span.v(x)};
    sw::FragmentOutput output;
    if (!reference(context, fragment, output)) continue;
    for (int t = 0; t < targets.count; ++t) sw::storePixel(targets.rows[t], x, output.color[t]);
  }
}

} // namespace fx::kernels
