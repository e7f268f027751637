// Technique `full_search`: exhaustive block matching of the previous and the
// current packed image (pass 0), and its reduction to one displacement per
// coarse cell (passes 1 to 4).
//
// Candidates are laid out in bands: target row 16 by + dy + 8 holds the
// sixteen dx of block row `by` and vertical candidate dy, dx = 4t + n - 8 in
// channel n of target t. Passes 1 and 2 keep that layout at cell size.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "effect/kernels_motion.h"
#include "effect/parameters.h"
#include "effect/program_table.h"

namespace fx {
namespace {

using motion::kChunk;
using motion::PointTaps;
using motion::texelCentre;
using motion::TexelSize;
using sw::float4;

constexpr int kCandidates = sw::kSearchCandidates; // per axis: -8 to 7 packed texels

// Four floats side by side: a texel's channels, or a channel of four texels.
using motion::Quad;

// turned[c][n] = quads[n][c].
void transpose(const Quad (&quads)[4], Quad (&turned)[4]) {
  const Quad low01 = __builtin_shufflevector(quads[0], quads[1], 0, 4, 1, 5);
  const Quad high01 = __builtin_shufflevector(quads[0], quads[1], 2, 6, 3, 7);
  const Quad low23 = __builtin_shufflevector(quads[2], quads[3], 0, 4, 1, 5);
  const Quad high23 = __builtin_shufflevector(quads[2], quads[3], 2, 6, 3, 7);
  turned[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
  turned[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
  turned[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
  turned[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// ------------------------------------------------------------------ P0 --
// Match costs. Reads texdim (the packed images), rangedim.y (band height)
// and rangedim.w (its reciprocal); tex0 = previous image, tex1 = current.

// Where pixel (x, y) of the cost targets reads: block (x, by), vertical
// candidate dy, texel (a, b) of the block, horizontal candidate k - 8.
struct SearchPositions {
  explicit SearchPositions(const float* constants)
      : texel(constants, reg::texdim),
        bandReciprocal(constants[reg::rangedim + 3]),
        halfBand(constants[reg::rangedim + 1] * 0.5) {}

  double blockRow(int y) const { return std::floor(y * bandReciprocal); }
  double candidateRow(int y) const { return y - 16 * blockRow(y) - halfBand; }

  double prevU(int x, int a) const { return texelCentre(2.0 * x + a, texel.u); }
  // The first candidate lies eight texels left of the block, each further
  // one a texel to the right.
  double curU(int x, int a, int k) const { return prevU(x, a) + (k - 8) * texel.u; }
  double prevV(int y, int b) const { return texelCentre(2 * blockRow(y) + b, texel.v); }
  double curV(int y, int b) const { return texelCentre(2 * blockRow(y) + b + candidateRow(y), texel.v); }

  TexelSize texel;
  double bandReciprocal;
  double halfBand;
};

bool searchReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const SearchPositions at(context.constants);
  const sw::Sampler& prev = context.samplers[sampler::texPoint];
  const sw::Sampler& cur = context.samplers[sampler::texPoint1];
  const int x = fragment.x;
  const int y = fragment.y;

  float4 block[2][2];
  for (int b = 0; b < 2; ++b)
    for (int a = 0; a < 2; ++a) block[b][a] = prev.sample(at.prevU(x, a), at.prevV(y, b));

  float cost[kCandidates];
  for (int k = 0; k < kCandidates; ++k) {
    float sum = 0;
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 2; ++a)
        sum += motion::texelDifference(block[b][a], cur.sample(at.curU(x, a, k), at.curV(y, b)));
    cost[k] = 255.0f * sum;
  }
  for (int t = 0; t < 4; ++t) out.color[t] = {cost[4 * t], cost[4 * t + 1], cost[4 * t + 2], cost[4 * t + 3]};
  return true;
}

// The span form works on float copies of both images, made once per draw,
// at the texel indices the reference's positions point-sample. Candidate k
// of texel a of block x reads the current image at padded position
// 2x + a + k of a row, so every row is laid out so once per draw and
// the sixteen candidates of a pixel are evaluated side by side, each cost
// adding the same terms in the same order as the reference. A draw whose
// positions do not line up so (a texdim other than the search's own) is
// shaded by the reference form.
struct SearchTables {
  const float* prev;      // texels of the previous image, 4 floats each, row by row
  const float* curLaidOut; // [row][channel][padded position]: the current image laid out
  int prevWidth;          // texels per row
  int positions;          // padded positions per row
  const int* prevColumns; // [x][a]
  const int* prevRows;    // [y][b]
  const int* curRows;     // [y][b]
};

// Every row of the current image laid out channel by channel at the padded
// positions, once per draw: the spans of all 16 vertical candidates of a
// block row read the same rows.
const float* layOutRows(sw::DrawContext& context, const float* texels, const sw::TextureView& texture,
                        const int* columns, int positions) {
  float* laidOut = motion::reserveArray<float>(context, std::size_t{4} * texture.height * positions);
  if (laidOut == nullptr) return nullptr;
  for (int row = 0; row < texture.height; ++row) {
    const float* values = texels + std::ptrdiff_t{row} * texture.width * 4;
    float* out[4];
    for (int c = 0; c < 4; ++c) out[c] = laidOut + (std::ptrdiff_t{row} * 4 + c) * positions;
    int p = 0;
    // Four positions at a time: their texels turned into a vector per channel.
    for (; p + 4 <= positions; p += 4) {
      Quad texel[4];
      for (int n = 0; n < 4; ++n) std::memcpy(&texel[n], values + 4 * columns[p + n], sizeof(Quad));
      Quad channels[4];
      transpose(texel, channels);
      for (int c = 0; c < 4; ++c) std::memcpy(out[c] + p, &channels[c], sizeof(Quad));
    }
    for (; p < positions; ++p)
      for (int c = 0; c < 4; ++c) out[c][p] = values[4 * columns[p] + c];
  }
  return laidOut;
}

// The current image's column at each padded position (columns[p] for
// p < 2 width + 15); false if two reads at one position would take
// different columns.
bool candidateColumns(int width, const SearchPositions& at, const sw::Sampler& cur, int* columns) {
  const int positions = 2 * width + kCandidates - 1;
  std::fill(columns, columns + positions, -1);
  for (int x = 0; x < width; ++x)
    for (int a = 0; a < 2; ++a)
      for (int k = 0; k < kCandidates; ++k) {
        const int column = sw::detail::pointIndex(at.curU(x, a, k), cur.texture.width, cur.state.addressU);
        int& slot = columns[2 * x + a + k];
        if (slot >= 0 && slot != column) return false;
        slot = column;
      }
  return true;
}

// The search's texel indices, one run of ints: whether the candidates'
// columns line up (1 or 0), the current image's column at each padded
// position, the previous image's columns [x][a], its rows [y][b] and the
// current image's rows [y][b].
void searchIndices(const sw::DrawContext& context, std::vector<int>& values) {
  const SearchPositions at(context.constants);
  const sw::Sampler& prev = context.samplers[sampler::texPoint];
  const sw::Sampler& cur = context.samplers[sampler::texPoint1];
  const std::size_t width = context.width;
  const std::size_t height = context.height;
  const std::size_t positions = 2 * width + kCandidates - 1;
  values.resize(1 + positions + 2 * width + 4 * height);
  values[0] = candidateColumns(context.width, at, cur, values.data() + 1) ? 1 : 0;
  int* prevColumns = values.data() + 1 + positions;
  int* prevRows = prevColumns + 2 * width;
  int* curRows = prevRows + 2 * height;
  for (int x = 0; x < context.width; ++x)
    for (int a = 0; a < 2; ++a)
      prevColumns[2 * x + a] = sw::detail::pointIndex(at.prevU(x, a), prev.texture.width, prev.state.addressU);
  for (int y = 0; y < context.height; ++y)
    for (int b = 0; b < 2; ++b) {
      prevRows[2 * y + b] = sw::detail::pointIndex(at.prevV(y, b), prev.texture.height, prev.state.addressV);
      curRows[2 * y + b] = sw::detail::pointIndex(at.curV(y, b), cur.texture.height, cur.state.addressV);
    }
}

void searchPrepare(sw::DrawContext& context) {
  context.tables = nullptr;
  const sw::Sampler& prev = context.samplers[sampler::texPoint];
  const sw::Sampler& cur = context.samplers[sampler::texPoint1];
  if (!motion::readsHalfTexels(prev) || !motion::readsHalfTexels(cur)) return;

  thread_local motion::IndexMemo<int> memo;
  const std::vector<int>& memoIndices = *memo.of(motion::IndexKey::of(context), [&](std::vector<int>& values) {
    searchIndices(context, values);
    return true;
  });
  if (memoIndices[0] == 0) return;
  void* memory = context.reserveScratch(sizeof(SearchTables));
  int* indices = motion::reserveArray<int>(context, memoIndices.size() - 1);
  if (!memory || !indices) return;
  std::copy(memoIndices.begin() + 1, memoIndices.end(), indices);
  const int positions = 2 * context.width + kCandidates - 1;
  const int* curColumns = indices;
  const int* prevColumns = curColumns + positions;
  const int* prevRows = prevColumns + 2 * context.width;
  const int* curRows = prevRows + 2 * context.height;

  const float* prevTexels = motion::decodeTexture(context, prev.texture);
  const float* curTexels = motion::decodeTexture(context, cur.texture);
  if (!prevTexels || !curTexels) return;
  const float* curLaidOut = layOutRows(context, curTexels, cur.texture, curColumns, positions);
  if (!curLaidOut) return;
  context.tables = new (memory)
      SearchTables{prevTexels, curLaidOut, prev.texture.width, positions, prevColumns, prevRows, curRows};
}

void searchSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* tables = static_cast<const SearchTables*>(context.tables);
  // The costs go straight to the targets as halves.
  if (tables == nullptr || targets.count != 4 || !motion::halfTargets(targets))
    return sw::shadeSpanByReference(searchReference, context, span, targets);

  const int y = span.y;
  const float* prevRow[2];
  const float* curRow[2];
  for (int b = 0; b < 2; ++b) {
    prevRow[b] = tables->prev + static_cast<std::ptrdiff_t>(tables->prevRows[2 * y + b]) * tables->prevWidth * 4;
    curRow[b] = tables->curLaidOut + static_cast<std::ptrdiff_t>(tables->curRows[2 * y + b]) * 4 * tables->positions;
  }
  sw::CandidateRows rows;
  rows.previousColumns = tables->prevColumns + 2 * span.x0;
  for (int b = 0; b < 2; ++b) {
    rows.previous[b] = prevRow[b];
    for (int c = 0; c < 4; ++c) rows.current[b][c] = curRow[b] + c * tables->positions + 2 * span.x0;
  }
  // Target rows hold whole halves, aligned as such.
  std::uint16_t* costs[4];
  for (int t = 0; t < 4; ++t) costs[t] = reinterpret_cast<std::uint16_t*>(targets.rows[t].pixels) + 4 * span.x0;
  sw::texelKernels().candidateCosts(rows, span.x1 - span.x0, costs);
}

// ------------------------------------------------------------------ P1 --
// Cell costs: the costs of the 2 x 2 blocks of a cell added, target t from
// input t. Reads texdim (the block costs), rangedim.y and .w.

// Tap 4t + 2b + a: input t, block (2 cx + a, 2 cy + b).
struct CellSumPositions {
  explicit CellSumPositions(const float* constants)
      : texel(constants, reg::texdim),
        band(constants[reg::rangedim + 1]),
        bandReciprocal(constants[reg::rangedim + 3]) {}

  static int input(int tap) { return tap / 4; }
  // The taps of input 0 whose positions the others' repeat.
  static int uLike(int tap) { return tap % 2; }
  static int vLike(int tap) { return tap / 2 % 2 * 2; }
  double u(int tap, int x) const { return texelCentre(2.0 * x + tap % 2, texel.u); }
  // Block row 2 cy + b starts (2 cy + b) bands down.
  double v(int tap, int y) const {
    const double cellRow = std::floor(y * bandReciprocal);
    const double candidate = y - cellRow * band;
    return texelCentre((2 * cellRow + tap / 2 % 2) * band + candidate, texel.v);
  }

  TexelSize texel;
  double band;
  double bandReciprocal;
};

float4 add(const float4& sum, const float4& value) {
  return {sum.x + value.x, sum.y + value.y, sum.z + value.z, sum.w + value.w};
}

bool sumCellsReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const CellSumPositions at(context.constants);
  for (int t = 0; t < 4; ++t) {
    const sw::Sampler& costs = context.samplers[motion::kInputSamplers[t]];
    float4 sum{};
    for (int tap = 4 * t; tap < 4 * t + 4; ++tap)
      sum = add(sum, costs.sample(at.u(tap, fragment.x), at.v(tap, fragment.y)));
    out.color[t] = sum;
  }
  return true;
}

// Tables of `taps` reads laid out by a positions type as above.
template <typename Positions>
void preparePointTaps(sw::DrawContext& context, motion::Widening widening, int taps) {
  const Positions at(context.constants);
  context.tables = PointTaps::plan(
      context, widening, taps, [](int tap) { return motion::kInputSamplers[Positions::input(tap)]; },
      [&](int tap, int x) { return at.u(tap, x); }, [&](int tap, int y) { return at.v(tap, y); }, Positions::uLike,
      Positions::vLike);
}

// Sums every `group` consecutive taps of each pixel into one target each,
// in tap order, starting from zero as the reference does. A plan that
// widens as read (each texel read once) takes the sums of half-float
// targets straight from the texels' halves.
template <int group, sw::ReferenceProgram reference>
void sumTapsSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* taps = static_cast<const PointTaps*>(context.tables);
  if (taps == nullptr) return sw::shadeSpanByReference(reference, context, span, targets);
  static_assert(group <= PointTaps::kLocatedTaps && group <= sw::kMaxHalfTaps);
  if (!taps->widenedUpFront() && motion::halfTargets(targets)) {
    // Target rows hold whole halves, aligned as such.
    for (int t = 0; t < targets.count; ++t)
      taps->sumTapsAsHalves(t * group, group, span.y, span.x0, span.x1 - span.x0,
                            reinterpret_cast<std::uint16_t*>(targets.rows[t].pixels) + 4 * span.x0);
    return;
  }
  float sums[kChunk * 4];
  for (int x0 = span.x0; x0 < span.x1; x0 += kChunk) {
    const int count = std::min(kChunk, span.x1 - x0);
    for (int t = 0; t < targets.count; ++t) {
      taps->sumTaps(t * group, group, span.y, x0, count, sums);
      motion::storeValues(targets, t, x0, count, sums, taps->kernels());
    }
  }
}

// ------------------------------------------------------------------ P2 --
// Smoothed costs: each cell's cost plus those of its four edge neighbours at
// the same candidate, target t from input t. Reads texdim and rangedim.y.

// Tap 5t + j: input t; j = the cell, left, right, above, below.
struct SmoothPositions {
  explicit SmoothPositions(const float* constants)
      : texel(constants, reg::texdim), band(constants[reg::rangedim + 1] * texel.v) {}

  static int input(int tap) { return tap / 5; }
  // The taps of input 0 whose positions the others' repeat: the cell's own
  // column for the cell, above and below, its own row for the cell, left
  // and right.
  static int uLike(int tap) { return tap % 5 == 1 || tap % 5 == 2 ? tap % 5 : 0; }
  static int vLike(int tap) { return tap % 5 == 3 || tap % 5 == 4 ? tap % 5 : 0; }
  double u(int tap, int x) const {
    const double centre = texelCentre(x, texel.u);
    const int j = tap % 5;
    return j == 1 ? centre - texel.u : j == 2 ? centre + texel.u : centre;
  }
  // One cell row up or down is one band of rows.
  double v(int tap, int y) const {
    const double centre = texelCentre(y, texel.v);
    const int j = tap % 5;
    return j == 3 ? centre - band : j == 4 ? centre + band : centre;
  }

  TexelSize texel;
  double band;
};

bool smoothCellsReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const SmoothPositions at(context.constants);
  for (int t = 0; t < 4; ++t) {
    const sw::Sampler& costs = context.samplers[motion::kInputSamplers[t]];
    float4 sum{};
    for (int tap = 5 * t; tap < 5 * t + 5; ++tap)
      sum = add(sum, costs.sample(at.u(tap, fragment.x), at.v(tap, fragment.y)));
    out.color[t] = sum;
  }
  return true;
}

// ------------------------------------------------------------------ P3 --
// Horizontal choice per cell and dy, from four groups of four dx with a
// penalty h(dx) that restarts in the far groups. Reads texdim, rangedim.y
// and .w; tex0 to tex3 = the smoothed costs of dx -8..-5, -4..-1, 0..3, 4..7.

struct Group {
  int input;        // which of tex0 to tex3
  float dx[4];      // of red, green, blue, alpha
  float penalty[4]; // h(dx)
};

constexpr Group kNearRight = {2, {0, 1, 2, 3}, {0, 16, 32, 48}};
constexpr Group kNearLeft = {1, {-4, -3, -2, -1}, {64, 48, 32, 16}};
constexpr Group kFarRight = {3, {4, 5, 6, 7}, {0, 16, 32, 48}};
constexpr Group kFarLeft = {0, {-8, -7, -6, -5}, {64, 48, 32, 16}};

struct Choice {
  float dx;
  float s; // penalised cost + 32 |dx|
};

// The channel with the lowest penalised cost, the earlier one on ties.
Choice groupWinner(const Group& group, const float (&cost)[4]) {
  float dx = group.dx[0];
  float v = cost[0] + group.penalty[0];
  for (int n = 1; n < 4; ++n) {
    const float candidate = cost[n] + group.penalty[n];
    const bool lower = candidate < v; // selects rather than branches: ties are common
    dx = lower ? group.dx[n] : dx;
    v = lower ? candidate : v;
  }
  return {dx, v + 32.0f * std::fabs(dx)};
}

// dy of target row y, as written out.
float candidateRow(const float* constants, int y) {
  return static_cast<float>(y - 16 * std::floor(y * static_cast<double>(constants[reg::rangedim + 3])) -
                            constants[reg::rangedim + 1] * 0.5);
}

// The choice from the smoothed costs of tex0 to tex3 at the pixel's texel.
float4 chooseHorizontal(const float (&costs)[4][4], float dy) {
  const auto winner = [&](const Group& group) { return groupWinner(group, costs[group.input]); };
  const Choice nearRight = winner(kNearRight);
  const Choice nearLeft = winner(kNearLeft);
  const Choice farRight = winner(kFarRight);
  const Choice farLeft = winner(kFarLeft);

  // The near-left winner must beat the near-right one by the margin; a far
  // winner takes over unless it is worse by the margin or more.
  Choice w = nearRight;
  if (nearRight.s - nearLeft.s >= 128.0f) w = nearLeft;
  if (farRight.s - w.s < 128.0f) w = farRight;
  if (farLeft.s - w.s < 128.0f) w = farLeft;
  return {w.dx, dy, w.s + 32.0f * std::fabs(dy), 0.0f};
}

// Tap t: input t at the pixel's own texel.
struct OwnTexelPositions {
  explicit OwnTexelPositions(const float* constants) : texel(constants, reg::texdim) {}
  static int input(int tap) { return tap; }
  static int uLike(int) { return 0; }
  static int vLike(int) { return 0; }
  double u(int, int x) const { return texelCentre(x, texel.u); }
  double v(int, int y) const { return texelCentre(y, texel.v); }
  TexelSize texel;
};

bool chooseHorizontalReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const OwnTexelPositions at(context.constants);
  float costs[4][4];
  for (int t = 0; t < 4; ++t) {
    const float4 texel = context.samplers[motion::kInputSamplers[t]].sample(at.u(t, fragment.x), at.v(t, fragment.y));
    costs[t][0] = texel.x;
    costs[t][1] = texel.y;
    costs[t][2] = texel.z;
    costs[t][3] = texel.w;
  }
  out.color[0] = chooseHorizontal(costs, candidateRow(context.constants, fragment.y));
  return true;
}

// The choice for four pixels side by side, a lane each: every lane makes the
// comparisons and selections of chooseHorizontal in the same order.
using Lanes = Quad;
using LaneMask = std::int32_t __attribute__((vector_size(16)));

Lanes select(const LaneMask& mask, const Lanes& yes, const Lanes& no) {
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(yes) & mask) | (reinterpret_cast<LaneMask>(no) & ~mask));
}

Lanes magnitude(const Lanes& value) {
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(value) & 0x7fffffff);
}

struct Choices {
  Lanes dx;
  Lanes s;
};

// costs[t][n]: channel n of input t for each lane's pixel.
Choices groupWinners(const Group& group, const Lanes (&costs)[4][4]) {
  Lanes dx = Lanes{} + group.dx[0];
  Lanes v = costs[group.input][0] + group.penalty[0];
  for (int n = 1; n < 4; ++n) {
    const Lanes candidate = costs[group.input][n] + group.penalty[n];
    const LaneMask lower = candidate < v;
    dx = select(lower, Lanes{} + group.dx[n], dx);
    v = select(lower, candidate, v);
  }
  return {dx, v + 32.0f * magnitude(dx)};
}

Choices chooseHorizontalLanes(const Lanes (&costs)[4][4]) {
  const Choices nearRight = groupWinners(kNearRight, costs);
  const Choices nearLeft = groupWinners(kNearLeft, costs);
  const Choices farRight = groupWinners(kFarRight, costs);
  const Choices farLeft = groupWinners(kFarLeft, costs);
  Choices w = nearRight;
  const auto take = [&w](const LaneMask& mask, const Choices& other) {
    w = {select(mask, other.dx, w.dx), select(mask, other.s, w.s)};
  };
  take(nearRight.s - nearLeft.s >= 128.0f, nearLeft);
  take(farRight.s - w.s < 128.0f, farRight);
  take(farLeft.s - w.s < 128.0f, farLeft);
  return w;
}

void chooseHorizontalSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* taps = static_cast<const PointTaps*>(context.tables);
  if (taps == nullptr) return sw::shadeSpanByReference(chooseHorizontalReference, context, span, targets);
  constexpr int kLanes = 4;
  const float dy = candidateRow(context.constants, span.y);
  PointTaps::Located located;
  float choices[kChunk * 4];
  for (int x0 = span.x0; x0 < span.x1; x0 += kChunk) {
    const int count = std::min(kChunk, span.x1 - x0);
    taps->locate(0, 4, span.y, x0, count, located);
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
      // The four pixels' texels of each input turned into one vector per
      // channel, and the choices turned back into texels.
      Lanes costs[4][4];
      for (int t = 0; t < 4; ++t) {
        Lanes texel[4];
        for (int lane = 0; lane < kLanes; ++lane) std::memcpy(&texel[lane], located.texel(t, i + lane), 16);
        transpose(texel, costs[t]);
      }
      const Choices w = chooseHorizontalLanes(costs);
      const Lanes score = w.s + 32.0f * std::fabs(dy);
      const Lanes rowAndZero = {dy, 0.0f, dy, 0.0f};
      const Lanes pairs01 = __builtin_shufflevector(w.dx, score, 0, 4, 1, 5);
      const Lanes pairs23 = __builtin_shufflevector(w.dx, score, 2, 6, 3, 7);
      const Lanes texels[4] = {__builtin_shufflevector(pairs01, rowAndZero, 0, 4, 1, 5),
                               __builtin_shufflevector(pairs01, rowAndZero, 2, 6, 3, 7),
                               __builtin_shufflevector(pairs23, rowAndZero, 0, 4, 1, 5),
                               __builtin_shufflevector(pairs23, rowAndZero, 2, 6, 3, 7)};
      std::memcpy(choices + 4 * i, texels, sizeof texels);
    }
    for (; i < count; ++i) {
      float costs[4][4];
      for (int t = 0; t < 4; ++t) std::copy(located.texel(t, i), located.texel(t, i) + 4, costs[t]);
      const float4 choice = chooseHorizontal(costs, dy);
      choices[4 * i] = choice.x;
      choices[4 * i + 1] = choice.y;
      choices[4 * i + 2] = choice.z;
      choices[4 * i + 3] = choice.w;
    }
    motion::storeValues(targets, 0, x0, count, choices, taps->kernels());
  }
}

// ------------------------------------------------------------------ P4 --
// Of four consecutive source rows, the one with the lowest score (channel
// 3), the earliest on ties; channel 4 becomes the target row. Reads texdim.

// Tap r: the source (tex0) at row 4y + r.
struct RowPositions {
  explicit RowPositions(const float* constants) : texel(constants, reg::texdim) {}
  static int input(int) { return 0; }
  static int uLike(int) { return 0; }
  static int vLike(int row) { return row; }
  double u(int, int x) const { return texelCentre(x, texel.u); }
  double v(int row, int y) const { return texelCentre(4.0 * y, texel.v) + row * texel.v; }
  TexelSize texel;
};

// The lowest-scoring of four (dx, dy, score, q) entries, stamped with row y.
float4 lowestScore(const float4 (&entries)[4], int y) {
  float4 best = entries[0];
  for (int row = 1; row < 4; ++row)
    if (entries[row].z < best.z) best = entries[row];
  return {best.x, best.y, best.z, static_cast<float>(y)};
}

bool reduceRowsReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const RowPositions at(context.constants);
  const sw::Sampler& source = context.samplers[sampler::texPoint];
  float4 entries[4];
  for (int row = 0; row < 4; ++row) entries[row] = source.sample(at.u(row, fragment.x), at.v(row, fragment.y));
  out.color[0] = lowestScore(entries, fragment.y);
  return true;
}

void reduceRowsSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* taps = static_cast<const PointTaps*>(context.tables);
  if (taps == nullptr) return sw::shadeSpanByReference(reduceRowsReference, context, span, targets);
  float values[kChunk * 4 * 4];
  float lowest[kChunk * 4];
  for (int x0 = span.x0; x0 < span.x1; x0 += kChunk) {
    const int count = std::min(kChunk, span.x1 - x0);
    taps->read(span.y, x0, count, values);
    for (int i = 0; i < count; ++i) {
      float4 entries[4];
      for (int row = 0; row < 4; ++row) {
        const float* v = values + 16 * i + 4 * row;
        entries[row] = {v[0], v[1], v[2], v[3]};
      }
      const float4 best = lowestScore(entries, span.y);
      lowest[4 * i] = best.x;
      lowest[4 * i + 1] = best.y;
      lowest[4 * i + 2] = best.z;
      lowest[4 * i + 3] = best.w;
    }
    motion::storeValues(targets, 0, x0, count, lowest, taps->kernels());
  }
}

constexpr sw::PixelProgram programs[] = {
    {"full_search/P0", searchPrepare, searchReference, searchSpan},
    {"full_search/P1", [](sw::DrawContext& c) { preparePointTaps<CellSumPositions>(c, motion::Widening::asRead, 16); },
     sumCellsReference, sumTapsSpan<4, sumCellsReference>},
    {"full_search/P2", [](sw::DrawContext& c) { preparePointTaps<SmoothPositions>(c, motion::Widening::upFront, 20); },
     smoothCellsReference, sumTapsSpan<5, smoothCellsReference>},
    {"full_search/P3", [](sw::DrawContext& c) { preparePointTaps<OwnTexelPositions>(c, motion::Widening::upFront, 4); },
     chooseHorizontalReference, chooseHorizontalSpan},
    {"full_search/P4", [](sw::DrawContext& c) { preparePointTaps<RowPositions>(c, motion::Widening::upFront, 4); },
     reduceRowsReference, reduceRowsSpan},
};

} // namespace

std::span<const sw::PixelProgram> blockSearchPrograms() { return programs; }

} // namespace fx
