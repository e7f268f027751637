#include "pipeline/row_conversion.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define STEREO_ROW_SHUFFLES 1
#endif

void expandRowReference(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
  for (int x = 0; x < width; ++x) {
    bgra[4 * x + 0] = bgr[3 * x + 0];
    bgra[4 * x + 1] = bgr[3 * x + 1];
    bgra[4 * x + 2] = bgr[3 * x + 2];
    bgra[4 * x + 3] = 255;
  }
}

void packRowReference(const std::uint8_t* bgra, std::uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x) {
    bgr[3 * x + 0] = bgra[4 * x + 0];
    bgr[3 * x + 1] = bgra[4 * x + 1];
    bgr[3 * x + 2] = bgra[4 * x + 2];
  }
}

namespace {

// Word-wide forms: all but the last pixel move as one 4-byte word. On the
// way in its fourth byte (the next pixel's blue) is replaced by the alpha;
// on the way out the alpha lands on the next pixel's blue, which that
// pixel's own store then overwrites.
void expandWords(const std::uint8_t* bgr, std::uint8_t* bgra, int from, int width) {
  static_assert(std::endian::native == std::endian::little, "texel words are read little-endian");
  for (int x = from; x + 1 < width; ++x) {
    std::uint32_t texel;
    std::memcpy(&texel, bgr + 3 * x, 4);
    texel |= 0xFF000000u;
    std::memcpy(bgra + 4 * x, &texel, 4);
  }
  if (width > from) expandRowReference(bgr + 3 * (width - 1), bgra + 4 * (width - 1), 1);
}

void packWords(const std::uint8_t* bgra, std::uint8_t* bgr, int from, int width) {
  for (int x = from; x + 1 < width; ++x) std::memcpy(bgr + 3 * x, bgra + 4 * x, 4);
  if (width > from) packRowReference(bgra + 4 * (width - 1), bgr + 3 * (width - 1), 1);
}

#ifdef STEREO_ROW_SHUFFLES
// Four pixels per step with one byte shuffle; a step reads (or writes) 16
// bitmap bytes, so it runs while those lie inside the row, and the word
// form finishes the row.
__attribute__((target("ssse3"))) void expandShuffled(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), _mm_or_si128(_mm_shuffle_epi8(pixels, spread), alpha));
  }
  expandWords(bgr, bgra, x, width);
}

__attribute__((target("ssse3"))) void packShuffled(const std::uint8_t* bgra, std::uint8_t* bgr, int width) {
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i texels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * x), _mm_shuffle_epi8(texels, gather));
  }
  packWords(bgra, bgr, x, width);
}

bool hasShuffles() { return __builtin_cpu_supports("ssse3"); }
#endif

} // namespace

void expandRow(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
#ifdef STEREO_ROW_SHUFFLES
  if (hasShuffles()) return expandShuffled(bgr, bgra, width);
#endif
  expandWords(bgr, bgra, 0, width);
}

void packRow(const std::uint8_t* bgra, std::uint8_t* bgr, int width) {
#ifdef STEREO_ROW_SHUFFLES
  if (hasShuffles()) return packShuffled(bgra, bgr, width);
#endif
  packWords(bgra, bgr, 0, width);
}
