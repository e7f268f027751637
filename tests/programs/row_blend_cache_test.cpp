// The row blends a worker keeps between the target rows of a grid pass:
// whatever order the pieces of rows come in, and whatever a later draw
// changes of the rows and taps a kept blend came from, every piece stores
// the bytes bilinearRow's reference form stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "effect/kernels_frame.h"
#include "platform/texel_kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A source of `rows` random rows `width` texels wide and column taps for
// targets `pixels` wide, scaled by `scale` from a random offset.
struct Source {
  int width;
  Bytes texels;
  std::vector<int> first, second;
  std::vector<float> weight;

  Source(std::mt19937& random, int width, int rows, int pixels, double scale) : width(width) {
    texels.resize(static_cast<std::size_t>(4) * width * rows);
    refill(random);
    retap(random, pixels, scale);
  }
  void refill(std::mt19937& random) {
    for (std::uint8_t& byte : texels) byte = static_cast<std::uint8_t>(random());
  }
  void retap(std::mt19937& random, int pixels, double scale) {
    first.assign(pixels, 0);
    second.assign(pixels, 0);
    weight.assign(pixels, 0.0f);
    const double offset = std::uniform_real_distribution<double>(-1.0, 3.0)(random);
    for (int x = 0; x < pixels; ++x) {
      const sw::LinearTaps taps = sw::linearTaps((offset + (x + 0.5) * scale) / width, width, D3DTADDRESS_CLAMP);
      first[x] = taps.first;
      second[x] = taps.second;
      weight[x] = taps.weight;
    }
  }
  const std::uint8_t* row(int y) const { return texels.data() + static_cast<std::size_t>(4) * width * y; }
  sw::BilinearSource between(int top, int bottom, float rowWeight) const {
    return {{row(top), row(bottom), rowWeight, width}, {first.data(), second.data(), weight.data()}};
  }
};

// Pieces of target rows of one draw: each reads two source rows, next to
// each other or the same, with a weight that is now and then 0.
struct Piece {
  int top, bottom;
  float weight;
  int x, end;
};

std::vector<Piece> randomPieces(std::mt19937& random, int rows, int pixels, int count) {
  std::vector<Piece> pieces;
  int top = 0;
  for (int n = 0; n < count; ++n) {
    const int move = static_cast<int>(random() % 4);
    if (move == 1 && top + 1 < rows) ++top;
    if (move == 2) top = static_cast<int>(random() % rows);
    const int bottom = top + 1 < rows && random() % 5 != 0 ? top + 1 : top;
    const float weight = random() % 4 == 0 ? 0.0f : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    // Whole rows, rows in chunks from the left, and pieces anywhere.
    int x = 0, end = pixels;
    if (random() % 2 == 0) {
      x = static_cast<int>(random() % pixels);
      end = x + 1 + static_cast<int>(random() % (pixels - x));
    }
    pieces.push_back({top, bottom, weight, x, end});
    if (random() % 2 == 0 && end < pixels) pieces.push_back({top, bottom, weight, end, pixels});
  }
  return pieces;
}

// A worker's kept memory, grown as the device grows it for wider targets,
// and a target row.
struct Kept {
  std::vector<std::byte> memory;
  sw::SpanTargets targets(int pixels, std::uint8_t* row, DWORD writeMask) {
    const std::size_t bytes = sw::kKeptBytes + sw::kKeptBytesPerPixel * pixels;
    if (memory.size() < bytes) memory.resize(bytes);
    sw::SpanTargets targets;
    targets.count = 1;
    targets.rows[0] = {D3DFMT_A8R8G8B8, row, writeMask};
    targets.kept = memory.data();
    targets.keptBytes = memory.size();
    return targets;
  }
};

// One draw's pieces through the cache, each against the reference form,
// with one source or two, into a row of random bytes that keeps the
// channels the write mask leaves out.
void drawPieces(Kept& kept, std::uint64_t draw, const Source& red, const Source& greenBlue, bool twoSources,
                const std::vector<Piece>& pieces, int pixels, DWORD writeMask = sw::kEveryChannel) {
  std::mt19937 random(draw);
  Bytes fast(static_cast<std::size_t>(4) * pixels);
  for (std::uint8_t& byte : fast) byte = static_cast<std::uint8_t>(random());
  Bytes expected = fast;
  const sw::SpanTargets targets = kept.targets(pixels, fast.data(), writeMask);
  sw::StoredRow expectedRow = fx::kernels::storedRow(targets.rows[0]);
  expectedRow.pixels = expected.data();
  for (const Piece& piece : pieces) {
    const sw::BilinearSource a = red.between(piece.top, piece.bottom, piece.weight);
    const sw::BilinearSource b = greenBlue.between(piece.bottom, piece.top, 1.0f - piece.weight);
    const sw::BilinearSource& second = twoSources ? b : a;
    fx::kernels::bilinearSpan(targets, draw, pixels, a, second, piece.x, piece.end);
    sw::referenceTexelKernels().bilinearRow(a, second, piece.x, piece.end, expectedRow);
    for (int x = piece.x; x < piece.end; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(fast[4 * x + c], expected[4 * x + c])
            << "draw " << draw << ", rows " << piece.top << " " << piece.bottom << ", pixels " << piece.x << ".."
            << piece.end << ", pixel " << x << " channel " << c << ", mask " << writeMask;
  }
}

// The same row memory and tap arrays from draw to draw, as a device reusing
// its textures and scratch memory hands them over, with new bytes, new taps
// or both: a blend kept from an earlier draw would show.
TEST(RowBlendCache, EveryDrawBlendsItsOwnRows) {
  std::mt19937 random(11);
  Kept kept;
  for (const int pixels : {1, 7, 29, 64, 203}) {
    for (const double scale : {1.0, 0.93, 1.7, 0.37}) {
      const int width = std::max(1, static_cast<int>(pixels * scale));
      Source red(random, width, 6, pixels, scale), greenBlue(random, width, 6, pixels, scale);
      // One source for three draws, then two: new bytes and taps, new bytes
      // only, new taps only; then the same with a channel or two stored, so
      // that blends of other channels are kept for the same rows.
      for (int draw = 0; draw < 12; ++draw) {
        constexpr DWORD kMasks[] = {D3DCOLORWRITEENABLE_RED, D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE,
                                    D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA};
        const DWORD writeMask = draw < 6 ? sw::kEveryChannel : kMasks[random() % 3];
        if (draw % 3 != 2) {
          red.refill(random);
          greenBlue.refill(random);
        }
        if (draw % 3 != 1) {
          red.retap(random, pixels, scale);
          greenBlue.retap(random, pixels, scale);
        }
        SCOPED_TRACE(::testing::Message() << pixels << " pixels, scale " << scale << ", draw " << draw);
        drawPieces(kept, fx::kernels::freshDrawNumber(), red, greenBlue, draw % 6 >= 3,
                   randomPieces(random, 6, pixels, 40), pixels, writeMask);
      }
    }
  }
}

// A wider target after a narrower one and back: the kept memory grows and
// moves, and what it held before is not taken for the new draw's rows; and
// memory another span form wrote, or too little of it, is no cache's.
TEST(RowBlendCache, KeptMemoryThatMovedOrWasWrittenIsLaidOutAnew) {
  std::mt19937 random(12);
  Kept kept;
  for (const int pixels : {5, 300, 17, 2000, 3}) {
    Source source(random, pixels + 2, 4, pixels, 1.0 + 2.0 / pixels);
    drawPieces(kept, fx::kernels::freshDrawNumber(), source, source, false, randomPieces(random, 4, pixels, 20),
               pixels);
  }
  for (const std::byte fill : {std::byte{0}, std::byte{0xff}, std::byte{0x3f}}) {
    std::fill(kept.memory.begin(), kept.memory.end(), fill);
    Source source(random, 40, 4, 37, 1.1);
    drawPieces(kept, fx::kernels::freshDrawNumber(), source, source, false, randomPieces(random, 4, 37, 20), 37);
  }
  Source source(random, 40, 4, 37, 1.1);
  std::vector<std::byte> small(sw::kKeptBytes);
  Bytes fast(4 * 37), expected(4 * 37);
  sw::SpanTargets targets;
  targets.count = 1;
  targets.rows[0] = {D3DFMT_A8R8G8B8, fast.data()};
  targets.kept = small.data();
  targets.keptBytes = sw::kKeptBytes;
  const sw::BilinearSource rows = source.between(0, 1, 0.5f);
  fx::kernels::bilinearSpan(targets, fx::kernels::freshDrawNumber(), 37, rows, rows, 0, 37);
  sw::referenceTexelKernels().bilinearRow(rows, rows, 0, 37, {expected.data()});
  EXPECT_EQ(fast, expected);
}

} // namespace
