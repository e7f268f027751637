// The vector forms of the row kernels, written once over kLanes pixels per
// step and built once per instruction-set level: the including file's
// compile flags choose the instructions and the number of lanes. Channels go in
// separate vectors (a vector holds one channel of kLanes pixels), alpha is
// never computed where it is stored as 255, and every lane does the float
// and double operations of the reference form in the same order, so both
// store the same bytes. Whole groups of kLanes pixels run here; a row's
// last, shorter group runs the reference form (rowGroups).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <immintrin.h>
#include <type_traits>

#include "platform/program.h"
#include "platform/texel_kernels.h"

namespace sw::levels {
namespace {

#if defined(__AVX512F__)
constexpr int kLanes = 16;
#elif defined(__AVX2__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif

// A vector register holds kLanes floats or ints and half as many doubles;
// double work goes a half at a time.
constexpr int kHalf = kLanes / 2;
using Floats = float __attribute__((vector_size(4 * kLanes)));
using Ints = std::int32_t __attribute__((vector_size(4 * kLanes)));
using Unsigned = std::uint32_t __attribute__((vector_size(4 * kLanes)));
using HalfWords = std::uint16_t __attribute__((vector_size(2 * kLanes)));
using HalfFloats = float __attribute__((vector_size(4 * kHalf)));
using HalfInts = std::int32_t __attribute__((vector_size(4 * kHalf)));
using Doubles = double __attribute__((vector_size(8 * kHalf)));
using DoubleMask = std::int64_t __attribute__((vector_size(8 * kHalf)));

// The helpers go into the kernels' loops, so that constants stay in
// registers from one group to the next.
#define TEXEL_INLINE inline __attribute__((always_inline))

constexpr int kTexelBytes = 4;
constexpr std::int32_t kOpaque = static_cast<std::int32_t>(0xff000000u); // alpha, the highest byte

// Below this magnitude a position's conversion to int32 is exact, so the
// floor is worked out here; beyond it (and for NaN) the reference form runs.
constexpr double kExactPositions = 1e9;

template <typename Vector>
inline Vector loadVector(const void* from) {
  Vector vector;
  std::memcpy(&vector, from, sizeof vector);
  return vector;
}

template <typename Vector>
inline void storeVector(void* to, const Vector& vector) {
  std::memcpy(to, &vector, sizeof vector);
}

TEXEL_INLINE Ints laneNumbers() {
  Ints lanes{};
  for (int lane = 0; lane < kLanes; ++lane) lanes[lane] = lane;
  return lanes;
}

// No lane of `mask` is set.
TEXEL_INLINE bool noLane(const Ints& mask) {
#if defined(__AVX512F__)
  return _mm512_test_epi32_mask(reinterpret_cast<__m512i>(mask), reinterpret_cast<__m512i>(mask)) == 0;
#elif defined(__AVX2__)
  return _mm256_testz_si256(reinterpret_cast<__m256i>(mask), reinterpret_cast<__m256i>(mask)) != 0;
#else
  return _mm_testz_si128(reinterpret_cast<__m128i>(mask), reinterpret_cast<__m128i>(mask)) != 0;
#endif
}

TEXEL_INLINE bool everyLane(const DoubleMask& mask) { return noLane(reinterpret_cast<Ints>(~mask)); }

// The halves of a vector, and a vector from its halves, as register moves.
#if defined(__AVX512F__)
#define TEXEL_LOW_HALF 0, 1, 2, 3, 4, 5, 6, 7
#define TEXEL_HIGH_HALF 8, 9, 10, 11, 12, 13, 14, 15
#elif defined(__AVX2__)
#define TEXEL_LOW_HALF 0, 1, 2, 3
#define TEXEL_HIGH_HALF 4, 5, 6, 7
#else
#define TEXEL_LOW_HALF 0, 1
#define TEXEL_HIGH_HALF 2, 3
#endif

template <typename Whole>
TEXEL_INLINE auto lowHalf(const Whole& whole) {
  return __builtin_shufflevector(whole, whole, TEXEL_LOW_HALF);
}

template <typename Whole>
TEXEL_INLINE auto highHalf(const Whole& whole) {
  return __builtin_shufflevector(whole, whole, TEXEL_HIGH_HALF);
}

template <typename Half>
TEXEL_INLINE auto joined(const Half& low, const Half& high) {
  return __builtin_shufflevector(low, high, TEXEL_LOW_HALF, TEXEL_HIGH_HALF);
}

#undef TEXEL_LOW_HALF
#undef TEXEL_HIGH_HALF

// Runs group(i) for every whole group of kLanes among count items, then
// tail(i, rest) once for the rest, if any.
template <typename Group, typename Tail>
TEXEL_INLINE void rowGroups(int count, Group group, Tail tail) {
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) group(i);
  if (i < count) tail(i, count - i);
}

// ------------------------------------------------------------ byte texels --

// The texels at `columns` of a byte row, read one at a time: faster than a
// gather where nothing but their bytes is wanted.
TEXEL_INLINE Ints texelsOneByOne(const std::uint8_t* row, const Ints& columns) {
  Ints texels;
  for (int lane = 0; lane < kLanes; ++lane) {
    std::int32_t texel;
    std::memcpy(&texel, row + columns[lane] * kTexelBytes, 4);
    texels[lane] = texel;
  }
  return texels;
}

// The texels at `columns` of a byte row, one per lane.
TEXEL_INLINE Ints texelsAt(const std::uint8_t* row, const Ints& columns) {
#if defined(__AVX512F__)
  // The masked gather: the plain one starts from an undefined vector.
  return reinterpret_cast<Ints>(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff,
                                                            reinterpret_cast<__m512i>(columns), row, kTexelBytes));
#elif defined(__AVX2__)
  return reinterpret_cast<Ints>(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), reinterpret_cast<__m256i>(columns), kTexelBytes));
#else
  return texelsOneByOne(row, columns);
#endif
}

// texelsAt, reading neighbouring columns as one block.
TEXEL_INLINE Ints runOrTexelsAt(const std::uint8_t* row, const Ints& columns) {
  if (noLane(columns != columns[0] + laneNumbers())) return loadVector<Ints>(row + columns[0] * kTexelBytes);
  return texelsAt(row, columns);
}

// Channel c (0 blue, 1 green, 2 red) of every lane's texel, as byteToUnorm
// reads it.
TEXEL_INLINE Floats unorm(const Ints& texels, int c) {
#if defined(__AVX2__)
  // One byte shuffle moves the channel's byte to the bottom of its lane
  // (within each 16 bytes; a selector with its top bit set gives zero).
  const auto selector = [c](int lane) { return static_cast<std::int32_t>(0xffffff00u | (c + 4 * lane)); };
#if defined(__AVX512F__)
  const __m512i spread = _mm512_set4_epi32(selector(3), selector(2), selector(1), selector(0));
  const Ints bytes = reinterpret_cast<Ints>(_mm512_shuffle_epi8(reinterpret_cast<__m512i>(texels), spread));
#else
  const __m256i spread = _mm256_setr_epi32(selector(0), selector(1), selector(2), selector(3), selector(0),
                                           selector(1), selector(2), selector(3));
  const Ints bytes = reinterpret_cast<Ints>(_mm256_shuffle_epi8(reinterpret_cast<__m256i>(texels), spread));
#endif
  return __builtin_convertvector(bytes, Floats) * (1.0f / 255.0f);
#else
  return __builtin_convertvector((texels >> (8 * c)) & 0xff, Floats) * (1.0f / 255.0f);
#endif
}

// unormToByte in every lane of values already in 0..1, as every blend of
// bytes is (a blend a + w (b - a) of a and b in 0..1 with w in 0..1 lies
// between them, its roundings included, since each is monotone and a and b
// are floats): the nearest step, floor(v * 255 + 0.5), worked out exactly in
// integers. A float in (0, 1] is m 2^(e - 150) with a 24-bit m (e its
// exponent field), so the step is floor(m 255 / 2^s + 1/2) with s = 150 - e,
// which is (floor(m 255 / 2^(s - 1)) + 1) / 2, halved down; m 255 fits in 32
// bits, and a shift of 32 or more (values below 2^-9, whose step is 0) gives 0.
TEXEL_INLINE Ints stepOfUnit(Floats value) {
  const Unsigned bits = reinterpret_cast<Unsigned>(value);
  const Unsigned scaled = ((bits & 0x7fffffu) | 0x800000u) * 255u;
  const Unsigned shift = 149u - (bits >> 23); // s - 1; zero has e = 0 and a shift past 32
#if defined(__AVX512F__)
  // The zero-masked form: the plain one starts from an undefined vector.
  const Unsigned halves = reinterpret_cast<Unsigned>(
      _mm512_maskz_srlv_epi32(0xffff, reinterpret_cast<__m512i>(scaled), reinterpret_cast<__m512i>(shift)));
#elif defined(__AVX2__)
  const Unsigned halves = reinterpret_cast<Unsigned>(
      _mm256_srlv_epi32(reinterpret_cast<__m256i>(scaled), reinterpret_cast<__m256i>(shift)));
#else
  Unsigned halves;
  for (int lane = 0; lane < kLanes; ++lane) halves[lane] = shift[lane] < 32 ? scaled[lane] >> shift[lane] : 0;
#endif
  return reinterpret_cast<Ints>((halves + 1u) >> 1);
}

// unormToByte in every lane: clamped to 0..1 (NaN to 0), then stepOfUnit.
TEXEL_INLINE Ints storedStep(Floats value) {
  // The processor's max and min return their second operand unless the
  // first is greater (less): value > 0 ? value : 0, then value < 1 ? value : 1.
#if defined(__AVX512F__)
  // The zero-masked forms: the plain ones start from an undefined vector.
  const __m512 positive = _mm512_maskz_max_ps(0xffff, reinterpret_cast<__m512>(value), _mm512_setzero_ps());
  value = reinterpret_cast<Floats>(_mm512_maskz_min_ps(0xffff, positive, _mm512_set1_ps(1.0f)));
#elif defined(__AVX2__)
  value = reinterpret_cast<Floats>(
      _mm256_min_ps(_mm256_max_ps(reinterpret_cast<__m256>(value), _mm256_setzero_ps()), _mm256_set1_ps(1.0f)));
#else
  value = reinterpret_cast<Floats>(
      _mm_min_ps(_mm_max_ps(reinterpret_cast<__m128>(value), _mm_setzero_ps()), _mm_set1_ps(1.0f)));
#endif
  return stepOfUnit(value);
}

TEXEL_INLINE Ints opaqueTexels(const Ints& blue, const Ints& green, const Ints& red) {
  return blue | (green << 8) | (red << 16) | kOpaque;
}

TEXEL_INLINE Floats blend(const Floats& a, const Floats& b, const Floats& weight) { return a + weight * (b - a); }

// ----------------------------------------------------------- positions --

// floor() of positions.
TEXEL_INLINE Doubles floorOf(const Doubles& position) {
#if defined(__AVX512F__)
  return reinterpret_cast<Doubles>(
      _mm512_maskz_roundscale_pd(0xff, reinterpret_cast<__m512d>(position), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
#elif defined(__AVX2__)
  return reinterpret_cast<Doubles>(_mm256_floor_pd(reinterpret_cast<__m256d>(position)));
#else
  return reinterpret_cast<Doubles>(_mm_floor_pd(reinterpret_cast<__m128d>(position)));
#endif
}

// |value|, the sign bit cleared.
TEXEL_INLINE Doubles magnitude(const Doubles& value) {
  return reinterpret_cast<Doubles>(reinterpret_cast<DoubleMask>(value) & std::numeric_limits<std::int64_t>::max());
}

TEXEL_INLINE DoubleMask exact(const Doubles& position) {
  return magnitude(position) < kExactPositions; // false for NaN
}

// Clamped addressing of whole texel indices on an axis whose last texel is
// `last`.
TEXEL_INLINE HalfInts clamped(Doubles index, double last) {
  index = index > 0.0 ? index : 0.0;
  return __builtin_convertvector(index < last ? index : last, HalfInts);
}

// pointTexel's rule: the floor of u * n, a position within kEdgeTolerance
// below a whole number counting as on it. False when a lane is left to the
// reference form.
TEXEL_INLINE bool pointTexels(const Doubles& u, int n, HalfInts& texels) {
  const Doubles position = u * static_cast<double>(n);
  if (!everyLane(exact(position))) return false;
  const Doubles below = floorOf(position);
  const Doubles snapped = (below + 1.0) - position <= kEdgeTolerance ? below + 1.0 : below;
  texels = clamped(snapped, n - 1);
  return true;
}

// x / d in every lane, rounded as the division rounds it, for r = 1 / d.
// With fused multiply-adds two corrections of x r by the exact residual
// x - q d give the rounded quotient (Markstein's theorem: the first brings
// q within an ulp, the second onto the rounded quotient) for a fraction of
// a vector division's cost. That holds where neither the quotient nor the
// residual can overflow or lose bits: the caller checks the dividends
// (DividendRange) and d (quotientsFuse).
constexpr double kLargestDividend = 0x1p900, kSmallestDividend = 0x1p-900;

inline bool quotientsFuse(double d) { return d >= kSmallestDividend && d <= kLargestDividend; }

// The least and greatest magnitude of the dividends of a run, gathered with
// one minimum and one maximum a vector: the quotients of the run are
// rounded right when every magnitude lies strictly between the two limits.
// A NaN dividend may slip past, but its quotient, and so its position, is
// NaN, which the exactness check of the positions catches.
class DividendRange {
 public:
  TEXEL_INLINE void add(const Doubles& x) {
#if defined(__FMA__)
    const Doubles m = magnitude(x);
#if defined(__AVX512F__)
    least_ = reinterpret_cast<Doubles>(_mm512_min_pd(reinterpret_cast<__m512d>(least_), reinterpret_cast<__m512d>(m)));
    greatest_ =
        reinterpret_cast<Doubles>(_mm512_max_pd(reinterpret_cast<__m512d>(greatest_), reinterpret_cast<__m512d>(m)));
#else
    least_ = reinterpret_cast<Doubles>(_mm256_min_pd(reinterpret_cast<__m256d>(least_), reinterpret_cast<__m256d>(m)));
    greatest_ =
        reinterpret_cast<Doubles>(_mm256_max_pd(reinterpret_cast<__m256d>(greatest_), reinterpret_cast<__m256d>(m)));
#endif
#else
    (void)x; // a division rounds every quotient
#endif
  }
  TEXEL_INLINE bool fuses() const { return everyLane((least_ > kSmallestDividend) & (greatest_ < kLargestDividend)); }

 private:
  Doubles least_ = Doubles{} + kLargestDividend;
  Doubles greatest_ = Doubles{};
};

TEXEL_INLINE Doubles quotientOf(const Doubles& x, const Doubles& divisor, const Doubles& reciprocal) {
#if defined(__FMA__)
#if defined(__AVX512F__)
  const auto fma = [](Doubles a, Doubles b, Doubles c) {
    return reinterpret_cast<Doubles>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                                                     reinterpret_cast<__m512d>(c)));
  };
#else
  const auto fma = [](Doubles a, Doubles b, Doubles c) {
    return reinterpret_cast<Doubles>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                     reinterpret_cast<__m256d>(c)));
  };
#endif
  Doubles q = x * reciprocal;
  q = fma(fma(-q, divisor, x), reciprocal, q);
  return fma(fma(-q, divisor, x), reciprocal, q);
#else
  (void)reciprocal;
  return x / divisor;
#endif
}

// linearTaps's rule on u for a row of `texels` texels, the last `last`;
// `fine` loses the lanes left to the reference form.
TEXEL_INLINE void linearTapsOf(const Doubles& u, double texels, double last, HalfInts& first, HalfInts& second,
                               HalfFloats& weight, DoubleMask& fine) {
  const Doubles position = u * texels - 0.5;
  const DoubleMask exactLanes = exact(position);
  fine &= exactLanes;
  const Doubles below = floorOf(position);
  const DoubleMask onNext = (below + 1.0) - position <= kEdgeTolerance;
  const Doubles past = position - below;
  const Doubles firstIndex = onNext ? below + 1.0 : below;
  const Doubles offCentre = (onNext | (past <= kEdgeTolerance)) ? 0.0 : past;
  // Whole and within 1e9 of 0 in exact lanes, so the conversion is exact;
  // other lanes go to the reference form.
  const HalfInts index = __builtin_convertvector(exactLanes ? firstIndex : 0.0, HalfInts);
  const HalfInts lastIndex = HalfInts{} + static_cast<std::int32_t>(last);
  const auto clampedIndex = [&](HalfInts i) {
    i = i > 0 ? i : 0;
    return i < lastIndex ? i : lastIndex;
  };
  first = clampedIndex(index);
  second = clampedIndex(index + 1);
  weight = __builtin_convertvector(offCentre, HalfFloats);
}

// ---------------------------------------------------------------- kernels --

// Column taps of kLanes pixels, loaded from the group's first pixel on.
struct GroupTaps {
  Ints first;
  Ints second;
  Floats weight;
};

TEXEL_INLINE GroupTaps groupTaps(const int* first, const int* second, const float* weight) {
  return {loadVector<Ints>(first), loadVector<Ints>(second), loadVector<Floats>(weight)};
}

// Channel c of the bilinear samples of a group. A row weight of 0 leaves
// the top row's blend as it is (adding 0 times a finite difference), so
// rows whose weights are all 0 (bothRows false) skip the bottom row.
template <bool bothRows>
TEXEL_INLINE Floats bilinear(const RowTaps& rows, const GroupTaps& taps, int c, const Ints& top0, const Ints& top1,
                       const Ints& bottom0, const Ints& bottom1) {
  const Floats top = blend(unorm(top0, c), unorm(top1, c), taps.weight);
  if constexpr (!bothRows) return top;
  const Floats bottom = blend(unorm(bottom0, c), unorm(bottom1, c), taps.weight);
  return blend(top, bottom, Floats{} + rows.weight);
}

// Entries `index` (0 .. 2 kLanes - 1) of the 2 kLanes texels low, high.
TEXEL_INLINE Ints pick(const Ints& low, const Ints& high, const Ints& index) {
#if defined(__AVX512F__)
  return reinterpret_cast<Ints>(_mm512_permutex2var_epi32(reinterpret_cast<__m512i>(low),
                                                          reinterpret_cast<__m512i>(index),
                                                          reinterpret_cast<__m512i>(high)));
#elif defined(__AVX2__)
  const __m256i fromLow = _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(low), reinterpret_cast<__m256i>(index));
  const __m256i fromHigh =
      _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(high), reinterpret_cast<__m256i>(index));
  return reinterpret_cast<Ints>(_mm256_blendv_epi8(fromLow, fromHigh, reinterpret_cast<__m256i>(index > kLanes - 1)));
#else
  Ints picked;
  for (int lane = 0; lane < kLanes; ++lane)
    picked[lane] = index[lane] < kLanes ? low[index[lane]] : high[index[lane] - kLanes];
  return picked;
#endif
}

// Entries `index` (0 .. kLanes - 1) of `texels`.
TEXEL_INLINE Ints pickOne(const Ints& texels, const Ints& index) {
#if defined(__AVX512F__)
  return reinterpret_cast<Ints>(_mm512_maskz_permutexvar_epi32(0xffff, reinterpret_cast<__m512i>(index),
                                                                reinterpret_cast<__m512i>(texels)));
#elif defined(__AVX2__)
  return reinterpret_cast<Ints>(
      _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(texels), reinterpret_cast<__m256i>(index)));
#else
  Ints picked;
  for (int lane = 0; lane < kLanes; ++lane) picked[lane] = texels[index[lane]];
  return picked;
#endif
}

// The four texels of each sample of a group. Neighbouring pixels read
// neighbouring columns, so where a group's columns lie within 2 kLanes
// texels of its first, both rows are read as blocks and the texels picked
// from them; otherwise they are gathered.
struct GroupTexels {
  Ints top0, top1, bottom0, bottom1;
};

TEXEL_INLINE GroupTexels groupTexels(const RowTaps& rows, const GroupTaps& taps) {
  const int base = taps.first[0];
  const Ints first = taps.first - base, second = taps.second - base;
  const auto inWindow = [](const Ints& index) {
    return noLane(reinterpret_cast<Ints>(reinterpret_cast<Unsigned>(index) > 2u * kLanes - 1));
  };
  const Ints lanes = laneNumbers();
  if (noLane(first != lanes) && noLane(second != lanes + 1)) {
    // Neighbouring columns, as at equal sizes: the texels as they lie.
    const std::uint8_t* top = rows.top + base * kTexelBytes;
    const std::uint8_t* bottom = rows.bottom + base * kTexelBytes;
    return {loadVector<Ints>(top), loadVector<Ints>(top + kTexelBytes), loadVector<Ints>(bottom),
            loadVector<Ints>(bottom + kTexelBytes)};
  }
  const auto inBlock = [](const Ints& index) {
    return noLane(reinterpret_cast<Ints>(reinterpret_cast<Unsigned>(index) > kLanes - 1u));
  };
  if (base + kLanes + 1 <= rows.width && noLane(second != first + 1) && inBlock(first)) {
    // Reduced or nearly equal sizes: the first taps within kLanes texels and
    // each second tap the next, so one block per tap and row.
    const std::uint8_t* top = rows.top + base * kTexelBytes;
    const std::uint8_t* bottom = rows.bottom + base * kTexelBytes;
    return {pickOne(loadVector<Ints>(top), first), pickOne(loadVector<Ints>(top + kTexelBytes), first),
            pickOne(loadVector<Ints>(bottom), first), pickOne(loadVector<Ints>(bottom + kTexelBytes), first)};
  }
  if (base + 2 * kLanes <= rows.width && inWindow(first) && inWindow(second)) {
    const std::uint8_t* top = rows.top + base * kTexelBytes;
    const std::uint8_t* bottom = rows.bottom + base * kTexelBytes;
    const Ints topLow = loadVector<Ints>(top), topHigh = loadVector<Ints>(top + kLanes * kTexelBytes);
    const Ints bottomLow = loadVector<Ints>(bottom), bottomHigh = loadVector<Ints>(bottom + kLanes * kTexelBytes);
    return {pick(topLow, topHigh, first), pick(topLow, topHigh, second), pick(bottomLow, bottomHigh, first),
            pick(bottomLow, bottomHigh, second)};
  }
  return {texelsAt(rows.top, taps.first), texelsAt(rows.top, taps.second), texelsAt(rows.bottom, taps.first),
          texelsAt(rows.bottom, taps.second)};
}

// The rows a group reads: where the bottom row is never blended (see
// bilinear), the top row stands in for it, and its reads are the top row's.
template <bool bothRows>
TEXEL_INLINE RowTaps rowsRead(const RowTaps& rows) {
  if constexpr (bothRows) return rows;
  else return {rows.top, rows.top, 0.0f, rows.width};
}

template <bool bothRows>
TEXEL_INLINE Ints bilinearStep(const RowTaps& rows, const GroupTaps& taps, int c, const GroupTexels& texels) {
  return stepOfUnit(bilinear<bothRows>(rows, taps, c, texels.top0, texels.top1, texels.bottom0, texels.bottom1));
}

// One group of opaque bilinear samples: red from the first source, green and
// blue from the second (the same source for a plain sample), of the channels
// (bit c: channel c) a store writes; the others are 0. Where every weight is
// 0 a sample is its first tap exactly, and its bytes are copied.
template <bool bothRows, unsigned channels = 7>
TEXEL_INLINE Ints bilinearGroup(const RowTaps& redRows, const GroupTaps& redTaps, const RowTaps& rows,
                          const GroupTaps& taps) {
  const bool sameSource = &redRows == &rows;
  if (redRows.weight == 0.0f && rows.weight == 0.0f && noLane(taps.weight != 0.0f) &&
      (sameSource || noLane(redTaps.weight != 0.0f))) {
    const Ints texels = runOrTexelsAt(rows.top, taps.first);
    if (sameSource) return texels | kOpaque;
    return (texels & 0xffff) | (runOrTexelsAt(redRows.top, redTaps.first) & 0xff0000) | kOpaque;
  }
  constexpr bool blueOrGreen = (channels & 3u) != 0;
  GroupTexels texels{};
  if constexpr (blueOrGreen) texels = groupTexels(rowsRead<bothRows>(rows), taps);
  Ints blue{}, green{}, red{};
  if constexpr ((channels & 1u) != 0) blue = bilinearStep<bothRows>(rows, taps, 0, texels);
  if constexpr ((channels & 2u) != 0) green = bilinearStep<bothRows>(rows, taps, 1, texels);
  if constexpr ((channels & 4u) != 0) {
    if (sameSource && blueOrGreen) red = bilinearStep<bothRows>(rows, taps, 2, texels);
    else red = bilinearStep<bothRows>(redRows, redTaps, 2, groupTexels(rowsRead<bothRows>(redRows), redTaps));
  }
  return opaqueTexels(blue, green, red);
}

// Runs form(channels, merge) with, as constants, the channels a store that
// preserves `preserved` works out and whether it keeps any byte of the row.
template <typename Form>
TEXEL_INLINE void byStoredChannels(PreservedBytes preserved, Form form) {
  using std::integral_constant;
  if (preserved == 0) return form(integral_constant<unsigned, 7>{}, std::false_type{});
  switch (writtenChannels(preserved)) {
    case 0: return form(integral_constant<unsigned, 0>{}, std::true_type{});
    case 1: return form(integral_constant<unsigned, 1>{}, std::true_type{});
    case 2: return form(integral_constant<unsigned, 2>{}, std::true_type{});
    case 3: return form(integral_constant<unsigned, 3>{}, std::true_type{});
    case 4: return form(integral_constant<unsigned, 4>{}, std::true_type{});
    case 5: return form(integral_constant<unsigned, 5>{}, std::true_type{});
    case 6: return form(integral_constant<unsigned, 6>{}, std::true_type{});
    default: return form(integral_constant<unsigned, 7>{}, std::true_type{});
  }
}

// Where a kernel's groups go: the row's pointers taken once, as locals, so
// that the byte stores of one group do not make the next reload them.
struct GroupStore {
  std::uint8_t* pixels;
  const std::uint8_t* kept;
  Ints preserved;
  explicit GroupStore(const StoredRow& row)
      : pixels(row.pixels), kept(row.keptRow()), preserved(Ints{} + static_cast<std::int32_t>(row.preserved)) {}
};

// Stores a group of texels from pixel x on, the preserved bytes taken from
// the kept row where `merge` says any are.
template <bool merge>
TEXEL_INLINE void storeTexels(const GroupStore& store, int x, const Ints& texels) {
  std::uint8_t* at = store.pixels + x * kTexelBytes;
  if constexpr (merge)
    storeVector(at, (texels & ~store.preserved) | (loadVector<Ints>(store.kept + x * kTexelBytes) & store.preserved));
  else storeVector(at, texels);
}

TEXEL_INLINE GroupTaps sourceTaps(const ColumnTaps& columns, int x) {
  return groupTaps(columns.first + x, columns.second + x, columns.weight + x);
}

void bilinearRow(const BilinearSource& red, const BilinearSource& greenBlue, int x0, int x1, const StoredRow& row) {
  const bool sameSource = &red == &greenBlue;
  const GroupStore store(row);
  byStoredChannels(row.preserved, [&](auto channels, auto merge) {
    rowGroups(
        x1 - x0,
        [&](int i) {
          const int x = x0 + i;
          const GroupTaps taps = sourceTaps(greenBlue.columns, x);
          const Ints texels =
              sameSource ? bilinearGroup<true, channels.value>(greenBlue.rows, taps, greenBlue.rows, taps)
                         : bilinearGroup<true, channels.value>(red.rows, sourceTaps(red.columns, x), greenBlue.rows,
                                                               taps);
          storeTexels<merge.value>(store, x, texels);
        },
        [&](int i, int) { referenceTexelKernels().bilinearRow(red, greenBlue, x0 + i, x1, row); });
  });
}

// The blends along one row, its texels read as a group reads a row that is
// never blended with another.
template <int from, int to>
void rowBlendsOf(const std::uint8_t* row, int width, const ColumnTaps& columns, int x0, int x1,
                 const ChannelPlanes& planes) {
  const RowTaps rows{row, row, 0.0f, width};
  float* channel[3] = {planes.channel[0], planes.channel[1], planes.channel[2]};
  rowGroups(
      x1 - x0,
      [&](int i) {
        const int x = x0 + i;
        const GroupTaps taps = sourceTaps(columns, x);
        const GroupTexels texels = groupTexels(rows, taps);
        for (int c = from; c < to; ++c)
          storeVector(channel[c] + x, blend(unorm(texels.top0, c), unorm(texels.top1, c), taps.weight));
      },
      [&](int i, int) { referenceTexelKernels().rowBlends(row, width, columns, from, to, x0 + i, x1, planes); });
}

void rowBlends(const std::uint8_t* row, int width, const ColumnTaps& columns, int from, int to, int x0, int x1,
               const ChannelPlanes& planes) {
  using Form = void (*)(const std::uint8_t*, int, const ColumnTaps&, int, int, const ChannelPlanes&);
  // By from and to - 1: the channel ranges a bilinear row has.
  constexpr Form forms[3][3] = {{rowBlendsOf<0, 1>, rowBlendsOf<0, 2>, rowBlendsOf<0, 3>},
                                {nullptr, rowBlendsOf<1, 2>, rowBlendsOf<1, 3>},
                                {nullptr, nullptr, rowBlendsOf<2, 3>}};
  if (from >= 0 && from < to && to <= 3) forms[from][to - 1](row, width, columns, x0, x1, planes);
}

TEXEL_INLINE Ints blendedStep(const float* top, const float* bottom, const Floats& weight) {
  return stepOfUnit(blend(loadVector<Floats>(top), loadVector<Floats>(bottom), weight));
}

void blendedRow(const BlendedRows& red, const BlendedRows& greenBlue, int x0, int x1, const StoredRow& row) {
  const float* blueTop = greenBlue.top->channel[0];
  const float* blueBottom = greenBlue.bottom->channel[0];
  const float* greenTop = greenBlue.top->channel[1];
  const float* greenBottom = greenBlue.bottom->channel[1];
  const float* redTop = red.top->channel[2];
  const float* redBottom = red.bottom->channel[2];
  const Floats weight = Floats{} + greenBlue.weight, redWeight = Floats{} + red.weight;
  const GroupStore store(row);
  byStoredChannels(row.preserved, [&](auto channels, auto merge) {
    rowGroups(
        x1 - x0,
        [&](int i) {
          const int x = x0 + i;
          Ints blue{}, green{}, red{};
          if constexpr ((channels.value & 1u) != 0) blue = blendedStep(blueTop + x, blueBottom + x, weight);
          if constexpr ((channels.value & 2u) != 0) green = blendedStep(greenTop + x, greenBottom + x, weight);
          if constexpr ((channels.value & 4u) != 0) red = blendedStep(redTop + x, redBottom + x, redWeight);
          storeTexels<merge.value>(store, x, opaqueTexels(blue, green, red));
        },
        [&](int i, int) { referenceTexelKernels().blendedRow(red, greenBlue, x0 + i, x1, row); });
  });
}

// The taps of a run of groups are worked out first and the samples taken
// after, so that the divisions of one loop overlap instead of waiting on
// the blends of the other.
void shiftedBilinearRow(const RowTaps& rows, const double* columns, double shift, double width, int n, int x0, int x1,
                        const StoredRow& row) {
  constexpr int kRun = 64;
  static_assert(kRun % kLanes == 0);
  alignas(64) std::int32_t first[kRun], second[kRun];
  alignas(64) float weight[kRun];
  const Doubles divisor = Doubles{} + width, reciprocal = Doubles{} + 1.0 / width;
  const double texels = n, last = n - 1;
  const GroupStore store(row);
  const auto reference = [&](int from, int to) {
    referenceTexelKernels().shiftedBilinearRow(rows, columns, shift, width, n, from, to, row);
  };
  if (!quotientsFuse(width)) return reference(x0, x1);
  int x = x0;
  while (x1 - x >= kLanes) {
    const int run = x1 - x < kRun ? (x1 - x) / kLanes * kLanes : kRun;
    // The run's taps, every lane checked at the end of the run.
    DoubleMask fine = DoubleMask{} - 1;
    DividendRange dividends;
    for (int i = 0; i < run; i += kHalf) {
      const Doubles dividend = loadVector<Doubles>(columns + x + i) + shift;
      dividends.add(dividend);
      const Doubles u = quotientOf(dividend, divisor, reciprocal);
      HalfInts runFirst, runSecond;
      HalfFloats runWeight;
      linearTapsOf(u, texels, last, runFirst, runSecond, runWeight, fine);
      storeVector(first + i, runFirst);
      storeVector(second + i, runSecond);
      storeVector(weight + i, runWeight);
    }
    if (everyLane(fine) && dividends.fuses()) {
      byStoredChannels(row.preserved, [&](auto channels, auto merge) {
        const auto samples = [&](auto bothRows) {
          for (int i = 0; i < run; i += kLanes) {
            const GroupTaps taps = groupTaps(first + i, second + i, weight + i);
            storeTexels<merge.value>(store, x + i,
                                     bilinearGroup<bothRows.value, channels.value>(rows, taps, rows, taps));
          }
        };
        if (rows.weight == 0.0f) samples(std::false_type{});
        else samples(std::true_type{});
      });
    } else {
      reference(x, x + run);
    }
    x += run;
  }
  if (x < x1) reference(x, x1);
}

void pointColumns(double u0, double du, int from, double offset, int n, int count, int* columns) {
  const auto reference = [&](int i, int rest) {
    referenceTexelKernels().pointColumns(u0, du, from + i, offset, n, rest, columns + i);
  };
  rowGroups(
      count,
      [&](int i) {
        const Ints steps = laneNumbers() + (from + i);
        const HalfInts parts[2] = {lowHalf(steps), highHalf(steps)};
        HalfInts texels[2];
        for (int which = 0; which < 2; ++which) {
          const Doubles step = __builtin_convertvector(parts[which], Doubles);
          if (!pointTexels((u0 + step * du) + offset, n, texels[which])) return reference(i, kLanes);
        }
        storeVector(columns + i, joined(texels[0], texels[1]));
      },
      reference);
}

// c + k ((2c - b) - a) in every lane, channel by channel.
TEXEL_INLINE Ints sharpened(const Ints& centre, const Ints& before, const Ints& after, float k, int c) {
  const Floats middle = unorm(centre, c);
  return storedStep(middle + k * ((2.0f * middle - unorm(before, c)) - unorm(after, c)));
}

void sharpenRow(const std::uint8_t* centreRow, const std::uint8_t* beforeRow, const std::uint8_t* afterRow,
                const int* centre, const int* before, const int* after, float k, int count, std::uint8_t* pixels) {
  rowGroups(
      count,
      [&](int i) {
        const Ints c = runOrTexelsAt(centreRow, loadVector<Ints>(centre + i));
        const Ints b = runOrTexelsAt(beforeRow, loadVector<Ints>(before + i));
        const Ints a = runOrTexelsAt(afterRow, loadVector<Ints>(after + i));
        storeVector(pixels + i * kTexelBytes,
                    opaqueTexels(sharpened(c, b, a, k, 0), sharpened(c, b, a, k, 1), sharpened(c, b, a, k, 2)));
      },
      [&](int i, int rest) {
        referenceTexelKernels().sharpenRow(centreRow, beforeRow, afterRow, centre + i, before + i, after + i, k, rest,
                                           pixels + i * kTexelBytes);
      });
}

// The texels at `columns` of a row: a run of neighbours as one block; columns
// within 2 kLanes texels up to the last lane's, as side by side shows every
// other one, picked from two blocks that end there; others one by one.
TEXEL_INLINE Ints windowOrOneByOne(const std::uint8_t* row, const Ints& columns) {
  if (noLane(columns != columns[0] + laneNumbers())) return loadVector<Ints>(row + columns[0] * kTexelBytes);
#if defined(__AVX2__)
  // Without a permute instruction picking costs more than reading.
  const int base = columns[kLanes - 1] - (2 * kLanes - 1);
#if !defined(__AVX512F__)
  // The odd texels of the two blocks, as a side-by-side half shows them:
  // one shuffle within each half of the register and one across.
  if (base >= 0 && noLane(columns != base + 1 + 2 * laneNumbers())) {
    const __m256 low = loadVector<__m256>(row + base * kTexelBytes);
    const __m256 high = loadVector<__m256>(row + (base + kLanes) * kTexelBytes);
    const __m256 odd = _mm256_shuffle_ps(low, high, 0xdd); // low 1 3, high 1 3 | low 5 7, high 5 7
    return reinterpret_cast<Ints>(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xd8));
  }
#endif
  const Ints index = columns - base;
  if (base >= 0 && noLane(reinterpret_cast<Ints>(reinterpret_cast<Unsigned>(index) > 2u * kLanes - 1))) {
    const std::uint8_t* block = row + base * kTexelBytes;
    return pick(loadVector<Ints>(block), loadVector<Ints>(block + kLanes * kTexelBytes), index);
  }
#endif
  return texelsOneByOne(row, columns);
}

void opaqueColumns(const std::uint8_t* row, const int* columns, int count, std::uint8_t* pixels) {
  rowGroups(
      count,
      [&](int i) {
        const Ints wanted = loadVector<Ints>(columns + i);
        storeVector(pixels + i * kTexelBytes, windowOrOneByOne(row, wanted) | kOpaque);
      },
      [&](int i, int rest) {
        referenceTexelKernels().opaqueColumns(row, columns + i, rest, pixels + i * kTexelBytes);
      });
}

void opaqueRun(const std::uint8_t* texels, int count, std::uint8_t* pixels) {
  rowGroups(
      count,
      [&](int i) {
        storeVector(pixels + i * kTexelBytes, loadVector<Ints>(texels + i * kTexelBytes) | kOpaque);
      },
      [&](int i, int rest) {
        referenceTexelKernels().opaqueRun(texels + i * kTexelBytes, rest, pixels + i * kTexelBytes);
      });
}

// ----------------------------------------------------------- half floats --

// halfToFloat: a half's exponent and mantissa bits placed in a float read as
// the half's value times 2^-112 (subnormal halves as subnormal floats), so
// one multiplication rebiases them exactly; infinities and NaNs keep their
// payload.
TEXEL_INLINE Floats halvesToFloats(const Ints& halves) {
  const Ints magnitude = (halves & 0x7fff) << 13;
  const Ints scaled = reinterpret_cast<Ints>(reinterpret_cast<Floats>(magnitude) * 0x1p112f);
  const Ints bits = magnitude >= 0x0f800000 ? (magnitude | 0x7f800000) : scaled;
  return reinterpret_cast<Floats>(bits | ((halves & 0x8000) << 16));
}

// floatToHalf: nearest even, 65504 for everything beyond it, NaN kept.
TEXEL_INLINE Ints floatsToHalves(const Floats& values) {
  const Unsigned bits = reinterpret_cast<Unsigned>(values);
  const Unsigned sign = (bits >> 16) & 0x8000u;
  const Unsigned magnitude = bits & 0x7fffffffu;
  const Ints signedMagnitude = reinterpret_cast<Ints>(magnitude);
  // Normal halves: rebias and round away the low 13 bits, ties to even.
  Unsigned half = (magnitude - 0x38000000u + 0x0fffu + ((magnitude >> 13) & 1u)) >> 13;
  // Below the smallest normal half the adder rounds in steps of 2^-24, the
  // spacing of floats just above 0.5.
  const Unsigned subnormal =
      reinterpret_cast<Unsigned>(reinterpret_cast<Floats>(magnitude) + 0.5f) - 0x3f000000u;
  half = signedMagnitude < 0x38800000 ? subnormal : half;
  half = signedMagnitude >= 0x477ff000 ? Unsigned{} + 0x7bffu : half; // from 65520 up, infinity too
  half = signedMagnitude > 0x7f800000 ? (0x7e00u | ((magnitude >> 13) & 0x03ffu)) : half;
  return reinterpret_cast<Ints>(sign | half);
}

// The processor's own conversions where they agree with the rules: from
// halves without a NaN among them (it would quiet a signalling one), to
// halves from values below 65520 in magnitude (beyond, it gives infinity
// where the rule saturates, and it would quiet a NaN too).
#if defined(__F16C__)
#define TEXEL_HALF_INSTRUCTIONS 1
TEXEL_INLINE bool convertibleHalves(const HalfWords& low, const HalfWords& high) {
  // Compared as they stand, 16 bits a lane: their magnitudes fit the signed range.
  using Words = std::int16_t __attribute__((vector_size(2 * kLanes)));
  const Words lowMagnitude = reinterpret_cast<Words>(low) & 0x7fff;
  const Words highMagnitude = reinterpret_cast<Words>(high) & 0x7fff;
  const Words nan = (lowMagnitude > highMagnitude ? lowMagnitude : highMagnitude) > 0x7c00;
#if defined(__AVX512F__)
  return _mm256_testz_si256(reinterpret_cast<__m256i>(nan), reinterpret_cast<__m256i>(nan)) != 0;
#else
  return _mm_testz_si128(reinterpret_cast<__m128i>(nan), reinterpret_cast<__m128i>(nan)) != 0;
#endif
}

// Magnitudes compared as integers, which order as the values do; a NaN's
// lies above every number's.
TEXEL_INLINE bool convertibleValues(const Floats& low, const Floats& high) {
  const Ints lowMagnitude = reinterpret_cast<Ints>(low) & 0x7fffffff;
  const Ints highMagnitude = reinterpret_cast<Ints>(high) & 0x7fffffff;
  return noLane((lowMagnitude > highMagnitude ? lowMagnitude : highMagnitude) >= 0x477ff000); // 65520
}

TEXEL_INLINE Floats processorFloats(const HalfWords& halves) {
#if defined(__AVX512F__)
  return reinterpret_cast<Floats>(_mm512_cvtph_ps(reinterpret_cast<__m256i>(halves)));
#else
  return reinterpret_cast<Floats>(_mm256_cvtph_ps(reinterpret_cast<__m128i>(halves)));
#endif
}

TEXEL_INLINE HalfWords processorHalves(const Floats& values) {
#if defined(__AVX512F__)
  return reinterpret_cast<HalfWords>(_mm512_maskz_cvtps_ph(0xffff, reinterpret_cast<__m512>(values), 0));
#else
  return reinterpret_cast<HalfWords>(_mm256_cvtps_ph(reinterpret_cast<__m256>(values), 0));
#endif
}
#endif

// floatToHalf of every lane.
TEXEL_INLINE HalfWords halvesOf(const Floats& values) {
#ifdef TEXEL_HALF_INSTRUCTIONS
  if (convertibleValues(values, values)) return processorHalves(values);
#endif
  return __builtin_convertvector(floatsToHalves(values), HalfWords);
}

TEXEL_INLINE Floats floatsOf(const HalfWords& halves) {
#ifdef TEXEL_HALF_INSTRUCTIONS
  if (convertibleHalves(halves, halves)) return processorFloats(halves);
#endif
  return halvesToFloats(__builtin_convertvector(halves, Ints));
}

#ifdef TEXEL_HALF_INSTRUCTIONS
// The arrays go two vectors a step where the processor converts, both
// checked at once (`fits`): the runs are short and many, so the steps
// count. Returns how many items it converted.
template <typename Vector, typename From, typename To, typename Fits, typename Processor, typename Rule>
TEXEL_INLINE int convertedInPairs(const From* from, To* to, int count, Fits fits, Processor processor, Rule rule) {
  int done = 0;
  for (; done + 2 * kLanes <= count; done += 2 * kLanes) {
    const Vector low = loadVector<Vector>(from + done);
    const Vector high = loadVector<Vector>(from + done + kLanes);
    const bool agree = __builtin_expect(fits(low, high), 1);
    storeVector(to + done, agree ? processor(low) : rule(low));
    storeVector(to + done + kLanes, agree ? processor(high) : rule(high));
  }
  return done;
}
#endif

void halvesToFloats(const std::uint16_t* halves, float* values, int count) {
  int done = 0;
#ifdef TEXEL_HALF_INSTRUCTIONS
  done = convertedInPairs<HalfWords>(halves, values, count, convertibleHalves, processorFloats, floatsOf);
#endif
  rowGroups(
      count - done, [&](int i) { storeVector(values + done + i, floatsOf(loadVector<HalfWords>(halves + done + i))); },
      [&](int i, int rest) { referenceTexelKernels().halvesToFloats(halves + done + i, values + done + i, rest); });
}

void floatsToHalves(const float* values, std::uint16_t* halves, int count) {
  int done = 0;
#ifdef TEXEL_HALF_INSTRUCTIONS
  done = convertedInPairs<Floats>(values, halves, count, convertibleValues, processorHalves, halvesOf);
#endif
  rowGroups(
      count - done, [&](int i) { storeVector(halves + done + i, halvesOf(loadVector<Floats>(values + done + i))); },
      [&](int i, int rest) { referenceTexelKernels().floatsToHalves(values + done + i, halves + done + i, rest); });
}

#ifdef TEXEL_HALF_INSTRUCTIONS
// A texel at a time, straight from its eight bytes into the conversion: a
// row of texels picked one by one and then converted as a block would be
// read back before its stores had landed. Two texels share a conversion.
void halfTexels(const std::uint8_t* row, const int* columns, int count, float* values, int stride) {
  const __m128i magnitude = _mm_set1_epi16(0x7fff);
  const __m128i infinity = _mm_set1_epi16(0x7c00);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    std::int64_t first, second;
    std::memcpy(&first, row + columns[i] * 8, 8);
    std::memcpy(&second, row + columns[i + 1] * 8, 8);
    const __m128i halves = _mm_set_epi64x(second, first);
    // A NaN among them is left to the reference, which keeps its payload.
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_and_si128(halves, magnitude), infinity)) != 0) {
      referenceTexelKernels().halfTexels(row, columns + i, 2, values + i * stride, stride);
      continue;
    }
    const __m256 widened = _mm256_cvtph_ps(halves);
    _mm_storeu_ps(values + i * stride, _mm256_castps256_ps128(widened));
    _mm_storeu_ps(values + (i + 1) * stride, _mm256_extractf128_ps(widened, 1));
  }
  if (i < count) referenceTexelKernels().halfTexels(row, columns + i, count - i, values + i * stride, stride);
}

// Eight pixels a step, two to a vector (an odd last one alone), a texel of
// each tap widened and added as read; a tap's texels one apart come in one
// load, and so do the texels of two taps two apart that read neighbouring
// texels of one row (the two columns of a 2 x 2 reduction), widened
// together and parted by lanes. A NaN among a tap's texels makes the sum a
// NaN, so only sums are checked: sums that are NaN or too large for a half
// go to the reference, which keeps payloads and rounds as floatToHalf does.
void halfTapSums(const HalfTap* taps, int tapCount, int count, std::uint16_t* sums) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 largest = _mm256_set1_ps(65520.0f);
  const auto byReference = [&](int i, int n) {
    HalfTap shifted[kMaxHalfTaps];
    for (int k = 0; k < tapCount; ++k) shifted[k] = taps[k].from(i);
    referenceTexelKernels().halfTapSums(shifted, tapCount, n, sums + 4 * i);
  };
  // addTaps(sum, pairs, i) adds every tap, in order, to sum[p] for the
  // pixels i + 2 p and i + 2 p + 1, p < pairs.
  const auto sumsOf = [&](auto addTaps) {
    constexpr int kPairs = 4;
    const auto store = [&](int i, const __m256& sum) {
      if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(sum, magnitude), largest, _CMP_NLT_UQ)) != 0)
        byReference(i, 2);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * i), _mm256_cvtps_ph(sum, 0));
    };
    int i = 0;
    for (; i + 2 * kPairs <= count; i += 2 * kPairs) {
      __m256 sum[kPairs];
      for (__m256& pair : sum) pair = _mm256_setzero_ps();
      addTaps(sum, kPairs, i);
      for (int p = 0; p < kPairs; ++p) store(i + 2 * p, sum[p]);
    }
    // The last pairs side by side as well, so that their additions overlap.
    if (const int left = (count - i) / 2; left > 0) {
      __m256 sum[kPairs - 1];
      for (__m256& pair : sum) pair = _mm256_setzero_ps();
      addTaps(sum, left, i);
      for (int p = 0; p < left; ++p) store(i + 2 * p, sum[p]);
      i += 2 * left;
    }
    if (i == count) return;
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < tapCount; ++k)
      sum = _mm_add_ps(sum, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[k].at(i)))));
    if (_mm_movemask_ps(_mm_cmp_ps(_mm_and_ps(sum, _mm256_castps256_ps128(magnitude)), _mm256_castps256_ps128(largest),
                                   _CMP_NLT_UQ)) != 0)
      byReference(i, 1);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 4 * i), _mm_cvtps_ph(sum, 0));
  };
  const auto apart = [](const std::uint8_t* first, const std::uint8_t* second) {
    std::int64_t low, high;
    std::memcpy(&low, first, 8);
    std::memcpy(&high, second, 8);
    return _mm256_cvtph_ps(_mm_set_epi64x(high, low));
  };
  // A tap at a time, texelPair(tap, i) giving its texels for pixels i, i + 1.
  const auto eachTap = [&](auto texelPair) {
    return [&, texelPair](__m256* sum, int pairs, int i) {
      for (int k = 0; k < tapCount; ++k)
        for (int p = 0; p < pairs; ++p) sum[p] = _mm256_add_ps(sum[p], texelPair(taps[k], i + 2 * p));
    };
  };
  bool neighbours = true; // every tap one texel a pixel
  bool pairs = true;      // every tap two texels a pixel
  for (int k = 0; k < tapCount; ++k) {
    neighbours = neighbours && taps[k].columns == nullptr && taps[k].step == 1;
    pairs = pairs && taps[k].columns == nullptr && taps[k].step == 2;
  }
  bool twoColumns = pairs && tapCount % 2 == 0; // taps 2j + 1 read the texels after those of taps 2j
  for (int k = 0; k + 1 < tapCount && twoColumns; k += 2) twoColumns = taps[k + 1].row == taps[k].row + 8;
  if (neighbours)
    return sumsOf(eachTap([](const HalfTap& tap, int i) {
      return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tap.row + 8 * i)));
    }));
  if (twoColumns)
    return sumsOf([&](__m256* sum, int pairs, int i) {
      for (int k = 0; k < tapCount; k += 2)
        for (int p = 0; p < pairs; ++p) {
          // Texels 2 i, 2 i + 1 and 2 i + 2, 2 i + 3 of the row: the first of
          // each pair is tap k's, the second tap k + 1's.
          const std::uint8_t* texels = taps[k].row + 16 * (i + 2 * p);
          const __m256 low = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels)));
          const __m256 high = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16)));
          sum[p] = _mm256_add_ps(sum[p], _mm256_permute2f128_ps(low, high, 0x20));
          sum[p] = _mm256_add_ps(sum[p], _mm256_permute2f128_ps(low, high, 0x31));
        }
    });
  if (pairs)
    return sumsOf(eachTap([&](const HalfTap& tap, int i) { return apart(tap.row + 16 * i, tap.row + 16 * i + 16); }));
  sumsOf(eachTap([&](const HalfTap& tap, int i) { return apart(tap.at(i), tap.at(i + 1)); }));
}
#endif

#undef TEXEL_HALF_INSTRUCTIONS

// ------------------------------------------------------------ block search --

TEXEL_INLINE Floats magnitude(const Floats& value) {
  return reinterpret_cast<Floats>(reinterpret_cast<Ints>(value) & 0x7fffffff);
}

// The sixteen candidates of a block side by side, kLanes to a vector; each
// pixel's costs go to their targets as halves straight from the registers.
// Pixels go `kPixels` together, their terms ahead of their sums: a pixel's
// cost ends in a chain of additions that one pixel alone leaves waiting.
template <int kPixels>
TEXEL_INLINE void candidateCostsOf(const CandidateRows& rows, int i, std::uint16_t* const* targets) {
  constexpr int kVectors = kSearchCandidates / kLanes;
  Floats block[kPixels][4][kVectors];
  for (int b = 0; b < 2; ++b)
    for (int a = 0; a < 2; ++a)
      for (int n = 0; n < kPixels; ++n) {
        const float* p = rows.previous[b] + 4 * rows.previousColumns[2 * (i + n) + a];
        const float* const* c = rows.current[b];
        for (int v = 0; v < kVectors; ++v) {
          const int k = 2 * (i + n) + a + v * kLanes;
          block[n][2 * b + a][v] = magnitude(p[0] - loadVector<Floats>(c[0] + k)) +
                                   magnitude(p[1] - loadVector<Floats>(c[1] + k)) +
                                   magnitude(p[2] - loadVector<Floats>(c[2] + k)) +
                                   magnitude(p[3] - loadVector<Floats>(c[3] + k));
        }
      }
  for (int n = 0; n < kPixels; ++n)
    for (int v = 0; v < kVectors; ++v) {
      // A sum of magnitudes is never -0, so the first needs no 0 + before it.
      const Floats sum = ((block[n][0][v] + block[n][1][v]) + block[n][2][v]) + block[n][3][v];
      const HalfWords halves = halvesOf(255.0f * sum);
      for (int quad = 0; quad < kLanes / 4; ++quad)
        std::memcpy(targets[v * kLanes / 4 + quad] + 4 * (i + n),
                    reinterpret_cast<const std::uint16_t*>(&halves) + 4 * quad, 4 * sizeof(std::uint16_t));
    }
}

void candidateCosts(const CandidateRows& rows, int count, std::uint16_t* const* targets) {
  // Two pixels' terms fill the registers where a pixel takes two vectors or fewer.
  constexpr int kPixels = kSearchCandidates / kLanes <= 2 ? 2 : 1;
  int i = 0;
  for (; i + kPixels <= count; i += kPixels) candidateCostsOf<kPixels>(rows, i, targets);
  for (; i < count; ++i) candidateCostsOf<1>(rows, i, targets);
}

// ------------------------------------------------------------- row maps --

// Four pixels per 16-byte shuffle; a step reads (or writes) 16 bitmap bytes,
// so steps run while those lie inside the row. On the way out a step's
// store leaves four zero bytes past its twelve, which the next step (or the
// tail) overwrites.
//
// expandRow fills an upload texture that the frame's first pass reads only
// after several megabytes of other work: on a 16-byte aligned row whose
// width is a multiple of 4 every line is stored past the caches, which
// spares reading each line in before it is overwritten. The last four pixels
// come from the row's last 16 bytes, so nothing past the row is read.
void expandRow(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
  const auto expanded = [](const std::uint8_t* bitmap, __m128i spread) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bitmap));
    return _mm_or_si128(_mm_shuffle_epi8(pixels, spread), _mm_set1_epi32(kOpaque));
  };
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  if (reinterpret_cast<std::uintptr_t>(bgra) % 16 == 0 && width % 4 == 0 && width >= 8) {
    for (; 3 * x + 16 <= 3 * width; x += 4)
      _mm_stream_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), expanded(bgr + 3 * x, spread));
    const __m128i lastSpread = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    _mm_stream_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), expanded(bgr + 3 * width - 16, lastSpread));
    _mm_sfence();
    return;
  }
  for (; 3 * x + 16 <= 3 * width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), expanded(bgr + 3 * x, spread));
  referenceTexelKernels().expandRow(bgr + 3 * x, bgra + 4 * x, width - x);
}

// packRow writes the caller's bitmap, which the device does not read again:
// from the first pixel whose bytes start a 16-byte line, sixteen pixels go
// in three whole lines stored past the caches, which spares reading each
// line in before it is overwritten.
void packRow(const std::uint8_t* bgra, std::uint8_t* bgr, int width) {
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  // Pixel x starts a line when 3 x + start is a multiple of 16: x = 11 (16 - start) mod 16, as 3 times 11 is 1 mod 16.
  const int start = static_cast<int>(reinterpret_cast<std::uintptr_t>(bgr) % 16);
  const int head = 11 * (16 - start) % 16;
  if (head + 16 <= width) {
    referenceTexelKernels().packRow(bgra, bgr, head);
    for (x = head; x + 16 <= width; x += 16) {
      const auto texels = [&](int k) {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * (x + 4 * k))), gather);
      };
      const __m128i a = texels(0), b = texels(1), c = texels(2), d = texels(3);
      auto* line = reinterpret_cast<__m128i*>(bgr + 3 * x);
      _mm_stream_si128(line, _mm_or_si128(a, _mm_slli_si128(b, 12)));
      _mm_stream_si128(line + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
      _mm_stream_si128(line + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    // Streamed stores are seen by other threads only after a fence.
    _mm_sfence();
  }
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i texels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * x), _mm_shuffle_epi8(texels, gather));
  }
  referenceTexelKernels().packRow(bgra + 4 * x, bgr + 3 * x, width - x);
}

void fillVectorForms(TexelKernels& kernels) {
  kernels.bilinearRow = bilinearRow;
  kernels.rowBlends = rowBlends;
  kernels.blendedRow = blendedRow;
  kernels.shiftedBilinearRow = shiftedBilinearRow;
  kernels.pointColumns = pointColumns;
  kernels.sharpenRow = sharpenRow;
  kernels.opaqueColumns = opaqueColumns;
  kernels.opaqueRun = opaqueRun;
  kernels.halvesToFloats = halvesToFloats;
  kernels.floatsToHalves = floatsToHalves;
#if defined(__F16C__)
  kernels.halfTexels = halfTexels;
  kernels.halfTapSums = halfTapSums;
#endif
  kernels.candidateCosts = candidateCosts;
  kernels.expandRow = expandRow;
  kernels.packRow = packRow;
}

#undef TEXEL_INLINE

} // namespace
} // namespace sw::levels
