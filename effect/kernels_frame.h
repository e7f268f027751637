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
#if defined(__SSE2__)
// The stored steps of the four lanes, as four int32.
inline __m128i storedSteps(Lanes color) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(static_cast<__m128>(color), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128d scale = _mm_set1_pd(255.0);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(clamped), scale), half);
  const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(clamped, clamped)), scale), half);
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

// Four pixels' steps (int32, in 0 .. 255) as opaque bytes: alpha is the byte
// at the highest address of each pixel.
inline __m128i opaqueBytes(__m128i first, __m128i second, __m128i third, __m128i fourth) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(first, second), _mm_packs_epi32(third, fourth));
  return _mm_or_si128(bytes, _mm_set1_epi32(static_cast<int>(0xff000000u)));
}
#endif

inline void storeOpaque(std::uint8_t* pixel, Lanes color) {
#if defined(__SSE2__)
  const __m128i steps = storedSteps(color);
  const std::int32_t bytes = _mm_cvtsi128_si32(opaqueBytes(steps, steps, steps, steps));
  std::memcpy(pixel, &bytes, sizeof bytes);
#else
  for (int channel = 0; channel < 3; ++channel) {
    float value = color[channel] > 0.0f ? color[channel] : 0.0f; // NaN compares false
    value = value < 1.0f ? value : 1.0f;
    pixel[channel] = static_cast<std::uint8_t>(static_cast<double>(value) * 255.0 + 0.5);
  }
  pixel[3] = 255;
#endif
}

// storeOpaque for colors[0 .. count) into pixels 0 .. count of a row, four
// at a time where the instruction set allows.
inline void storeOpaqueRow(std::uint8_t* pixels, const Lanes* colors, int count) {
  int n = 0;
#if defined(__SSE2__)
  for (; n + 4 <= count; n += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + n * kTexelBytes),
                     opaqueBytes(storedSteps(colors[n]), storedSteps(colors[n + 1]), storedSteps(colors[n + 2]),
                                 storedSteps(colors[n + 3])));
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

// Positions are worked on a vector at a time: two doubles with SSE2, four
// where the build targets AVX.
#if defined(__AVX__)
constexpr int kPositionLanes = 4;
#else
constexpr int kPositionLanes = 2;
#endif
static_assert(kChunk % kPositionLanes == 0);
using Positions = double __attribute__((vector_size(8 * kPositionLanes)));
using PositionMask = std::int64_t __attribute__((vector_size(8 * kPositionLanes)));
using PositionInts = std::int32_t __attribute__((vector_size(4 * kPositionLanes)));
using PositionFloats = float __attribute__((vector_size(4 * kPositionLanes)));
constexpr std::int64_t kMagnitudeBits = 0x7fffffffffffffff; // all but the sign

// The sampling rules of the device on a vector of positions: the floor,
// except that a position within sw::kEdgeTolerance of a whole number is that
// number (the texel after the edge). The rule is worked out for positions
// within +-1e9, where the conversions to int are exact; `inRange` marks them,
// and the others are left to the device's own function. Written with masks
// (a comparison gives all ones or zero per lane) so that each step is one or
// two instructions; vectors go by reference, as values some would need AVX's
// calling convention.
struct SnappedPositions {
  PositionMask inRange{};
  Positions texel{};      // the snapped floor
  PositionMask onWhole{}; // the position counted as the whole number
};

inline void snapPositions(const Positions& position, SnappedPositions& snapped) {
  const PositionMask bits = reinterpret_cast<PositionMask>(position);
  snapped.inRange = reinterpret_cast<Positions>(bits & kMagnitudeBits) < 1e9; // false for NaN
  const Positions safe = reinterpret_cast<Positions>(bits & snapped.inRange);
  const PositionMask one = reinterpret_cast<PositionMask>(Positions{} + 1.0);
  const Positions truncated = __builtin_convertvector(__builtin_convertvector(safe, PositionInts), Positions);
  const Positions below = truncated - reinterpret_cast<Positions>((truncated > safe) & one);
  const Positions nearest = below + reinterpret_cast<Positions>((safe - below > 0.5) & one);
  const PositionMask distance = reinterpret_cast<PositionMask>(safe - nearest) & kMagnitudeBits;
  snapped.onWhole = reinterpret_cast<Positions>(distance) <= sw::kEdgeTolerance;
  snapped.texel = reinterpret_cast<Positions>((snapped.onWhole & reinterpret_cast<PositionMask>(nearest)) |
                                              (~snapped.onWhole & reinterpret_cast<PositionMask>(below)));
}

inline PositionInts clampPositions(const Positions& index, double last) {
  const Positions low = index > 0.0 ? index : 0.0;
  return __builtin_convertvector(low < last ? low : last, PositionInts);
}

inline bool allLanes(const PositionMask& mask) {
  bool all = true;
  for (int lane = 0; lane < kPositionLanes; ++lane) all = all && mask[lane] != 0;
  return all;
}

inline void loadPositions(const double* values, Positions& positions) {
  std::memcpy(&positions, values, sizeof positions);
}

// texels[i] = sw::pointTexel(u[i], n, D3DTADDRESS_CLAMP) for i < count.
inline void pointTexelsClamped(const double* u, int count, int n, int* texels) {
  const double last = n - 1;
  bool inRange = true;
  int i = 0;
  for (; i + kPositionLanes <= count; i += kPositionLanes) {
    Positions position;
    loadPositions(u + i, position);
    SnappedPositions snapped;
    snapPositions(position * static_cast<double>(n), snapped);
    inRange = inRange && allLanes(snapped.inRange);
    const PositionInts index = clampPositions(snapped.texel, last);
    std::memcpy(texels + i, &index, sizeof index);
  }
  for (int j = inRange ? i : 0; j < count; ++j) texels[j] = sw::pointTexel(u[j], n, D3DTADDRESS_CLAMP);
}

// The taps of a chunk's linear samples along a row.
struct ChunkTaps {
  int first[kChunk];
  int second[kChunk];
  float weight[kChunk];
};

// Entry i of `taps` = sw::linearTaps(u[i], n, D3DTADDRESS_CLAMP) for i < count.
inline void linearTapsClamped(const double* u, int count, int n, ChunkTaps& taps) {
  const double last = n - 1;
  bool inRange = true;
  int i = 0;
  for (; i + kPositionLanes <= count; i += kPositionLanes) {
    Positions position;
    loadPositions(u + i, position);
    position = position * static_cast<double>(n) - 0.5;
    SnappedPositions snapped;
    snapPositions(position, snapped);
    inRange = inRange && allLanes(snapped.inRange);
    const Positions next = snapped.texel + 1.0;
    const PositionInts first = clampPositions(snapped.texel, last);
    const PositionInts second = clampPositions(next, last);
    const PositionMask offCentre = ~snapped.onWhole & reinterpret_cast<PositionMask>(position - snapped.texel);
    const PositionFloats weight = __builtin_convertvector(reinterpret_cast<Positions>(offCentre), PositionFloats);
    std::memcpy(taps.first + i, &first, sizeof first);
    std::memcpy(taps.second + i, &second, sizeof second);
    std::memcpy(taps.weight + i, &weight, sizeof weight);
  }
  for (int j = inRange ? i : 0; j < count; ++j) {
    const sw::LinearTaps one = sw::linearTaps(u[j], n, D3DTADDRESS_CLAMP);
    taps.first[j] = one.first;
    taps.second[j] = one.second;
    taps.weight[j] = one.weight;
  }
}

// ------------------------------------------------------- bilinear samples --

// The taps of a linear sample along a row.
struct ColumnTaps {
  int first = 0;
  int second = 0;
  float weight = 0;
};

inline ColumnTaps columnTaps(const sw::LinearTaps& taps) { return {taps.first, taps.second, taps.weight}; }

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
  Lanes top(int column) const { return readTexel(rows.top + column * kTexelBytes); }
  Lanes bottom(int column) const { return readTexel(rows.bottom + column * kTexelBytes); }
};

// Bilinear samples along one row pair, left to right, in the order of
// operations of sw::Sampler::sample: along both rows, then between them.
// Neighbouring pixels mostly read the same two columns, or the next pair
// that shares one of them, so the texels of the last pair are kept as read.
template <typename Texels = RowTexels>
class RowSampler {
 public:
  RowSampler(Texels texels, float rowWeight) : texels_(texels), rowWeight_(rowWeight) {}

  // The sample between columns `first` and `second`.
  Lanes sample(int first, int second, float weight) {
    if (first != first_) {
      if (first == second_) {
        top0_ = top1_;
        bottom0_ = bottom1_;
      } else {
        top0_ = texels_.top(first);
        bottom0_ = texels_.bottom(first);
      }
      first_ = first;
      second_ = -1;
    }
    if (second != second_) {
      top1_ = texels_.top(second);
      bottom1_ = texels_.bottom(second);
      second_ = second;
    }
    return blend(blend(top0_, top1_, weight), blend(bottom0_, bottom1_, weight), rowWeight_);
  }
  Lanes sample(const ColumnTaps& column) { return sample(column.first, column.second, column.weight); }

 private:
  Texels texels_;
  float rowWeight_;
  int first_ = -1; // the columns held, -1 for none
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
    for (int x = x0; x < x1; ++x) copyOpaque(pixels + x * kTexelBytes, rows.top + columns[x].first * kTexelBytes);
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

} // namespace fx::kernels
