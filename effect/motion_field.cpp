// Techniques `refine_mf`, `median_filter` and `mark_rejection`: the motion
// field of one vector per block, built from the coarse search result,
// filtered, and judged.
//
// A motion-field texel is (dx, dy, block cost, 0), displacements in packed
// texels from the previous to the current image.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "effect/kernels_motion.h"
#include "effect/parameters.h"
#include "effect/program_table.h"

namespace fx {
namespace {

using motion::kChunk;
using motion::median3;
using motion::PointTaps;
using motion::texelCentre;
using motion::TexelSize;
using sw::float4;

float4 texelAt(const float* values) { return {values[0], values[1], values[2], values[3]}; }

void put(float* values, const float4& texel) {
  values[0] = texel.x;
  values[1] = texel.y;
  values[2] = texel.z;
  values[3] = texel.w;
}

// ----------------------------------------------------------- refine_mf --
// Reads texdim (the packed images) and rtdim (the search result, not the
// target); tex0 = previous image, tex1 = current, tex2 = search result.

struct Vector {
  float dx;
  float dy;
};

// The median of three vectors, component by component.
Vector median(const float4& a, const float4& m, const float4& b) {
  return {median3(a.x, m.x, b.x), median3(a.y, m.y, b.y)};
}

// Reads of block (x, y): cell (x / 2 + ox, y / 2 + oy) of the search
// result, texel (i, j) of the block in the previous image, and that texel
// moved by a vector in the current image.
struct RefinePositions {
  explicit RefinePositions(const float* constants) : image(constants, reg::texdim), cells(constants, reg::rtdim) {}

  double cellU(int x, int ox) const { return texelCentre(x / 2 + ox, cells.u); }
  double cellV(int y, int oy) const { return texelCentre(y / 2 + oy, cells.v); }
  double prevU(int x, int i) const { return texelCentre(2.0 * x + i, image.u); }
  double prevV(int y, int j) const { return texelCentre(2.0 * y + j, image.v); }
  double curU(int x, int i, float dx) const { return prevU(x, i) + dx * image.u; }
  double curV(int y, int j, float dy) const { return prevV(y, j) + dy * image.v; }

  TexelSize image;
  TexelSize cells;
};

// The seven cells read, in tap order: the own cell, then the upper set
// (left, above, above right), then the lower set, which is the upper set
// turned by half a turn about the own cell.
constexpr int kCellOffsets[7][2] = {{0, 0}, {-1, 0}, {0, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 1}};

// Block cost of `vector`: 255 x the block's sum of absolute differences
// plus 32 per texel of |dx| + |dy|; `moved(i, j)` reads the current image.
template <typename Texel, typename Moved>
float blockCost(const Texel (&block)[2][2], const Vector& vector, Moved moved) {
  float sum = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) sum += motion::texelDifference(block[j][i], moved(i, j));
  return 255.0f * sum + 32.0f * (std::fabs(vector.dx) + std::fabs(vector.dy));
}

// The own vector unless a prediction costs strictly less: upper first, then
// lower against the choice so far. `cells` in tap order.
template <typename Cost>
float4 refinedVector(const float4 (&cells)[7], Cost cost) {
  const Vector candidates[3] = {
      {cells[0].x, cells[0].y}, median(cells[1], cells[2], cells[3]), median(cells[4], cells[5], cells[6])};
  Vector choice = candidates[0];
  float choiceCost = cost(choice);
  for (int n = 1; n < 3; ++n) {
    // A prediction equal to the choice costs just as much, never less.
    if (candidates[n].dx == choice.dx && candidates[n].dy == choice.dy) continue;
    const float candidateCost = cost(candidates[n]);
    if (candidateCost < choiceCost) {
      choice = candidates[n];
      choiceCost = candidateCost;
    }
  }
  return {choice.dx, choice.dy, choiceCost, 0.0f};
}

bool refineReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const RefinePositions at(context.constants);
  const sw::Sampler& prev = context.samplers[sampler::texPoint];
  const sw::Sampler& cur = context.samplers[sampler::texPoint1];
  const sw::Sampler& search = context.samplers[sampler::texPoint2];
  const int x = fragment.x;
  const int y = fragment.y;

  float4 cells[7];
  for (int n = 0; n < 7; ++n)
    cells[n] = search.sample(at.cellU(x, kCellOffsets[n][0]), at.cellV(y, kCellOffsets[n][1]));
  float4 block[2][2];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) block[j][i] = prev.sample(at.prevU(x, i), at.prevV(y, j));
  out.color[0] = refinedVector(cells, [&](const Vector& vector) {
    return blockCost(block, vector,
                     [&](int i, int j) { return cur.sample(at.curU(x, i, vector.dx), at.curV(y, j, vector.dy)); });
  });
  return true;
}

// The span form reads the cells and the block through PointTaps, and the
// current image at indices tabled per draw for whole displacements of -8
// to 7 texels; other displacements are point-sampled as they come.
constexpr int kTabledShifts = 16;

struct RefineTables {
  const PointTaps* taps; // 7 cells, then the block's texels (i, j) = (0, 0), (1, 0), (0, 1), (1, 1)
  RefinePositions at;
  const float* cur; // the current image, widened
  const sw::Sampler* curSampler;
  const std::ptrdiff_t* curColumns; // [x][i][dx + 8]: offset of the column's first value
  const std::ptrdiff_t* curRows;    // [y][j][dy + 8]: offset of the row's first value

  // Index of the tabled shift `d`, or -1 for one outside the table.
  static int tabled(float d) {
    if (!(d >= -8 && d <= 7)) return -1;
    const int whole = static_cast<int>(d);
    return whole == d ? whole + 8 : -1;
  }

  std::ptrdiff_t column(int x, int i, float dx, int shift) const {
    if (shift >= 0) return curColumns[(2 * x + i) * kTabledShifts + shift];
    const sw::TextureView& texture = curSampler->texture;
    return std::ptrdiff_t{4} * sw::detail::pointIndex(at.curU(x, i, dx), texture.width, curSampler->state.addressU);
  }
  std::ptrdiff_t row(int y, int j, float dy, int shift) const {
    if (shift >= 0) return curRows[(2 * y + j) * kTabledShifts + shift];
    const sw::TextureView& texture = curSampler->texture;
    return std::ptrdiff_t{4} * texture.width *
           sw::detail::pointIndex(at.curV(y, j, dy), texture.height, curSampler->state.addressV);
  }
};

// The offsets of the tabled shifts: columns [x][i][dx + 8], then rows
// [y][j][dy + 8].
void refineShifts(const sw::DrawContext& context, std::vector<std::ptrdiff_t>& values) {
  const RefinePositions at(context.constants);
  const sw::Sampler& cur = context.samplers[sampler::texPoint1];
  const int width = cur.texture.width;
  values.resize(std::size_t{2} * (context.width + context.height) * kTabledShifts);
  std::ptrdiff_t* columns = values.data();
  std::ptrdiff_t* rows = columns + std::size_t{2} * context.width * kTabledShifts;
  for (int x = 0; x < context.width; ++x)
    for (int i = 0; i < 2; ++i)
      for (int shift = 0; shift < kTabledShifts; ++shift)
        columns[(2 * x + i) * kTabledShifts + shift] =
            std::ptrdiff_t{4} * sw::detail::pointIndex(at.curU(x, i, static_cast<float>(shift - 8)), width, cur.state.addressU);
  for (int y = 0; y < context.height; ++y)
    for (int j = 0; j < 2; ++j)
      for (int shift = 0; shift < kTabledShifts; ++shift)
        rows[(2 * y + j) * kTabledShifts + shift] =
            std::ptrdiff_t{4} * width *
            sw::detail::pointIndex(at.curV(y, j, static_cast<float>(shift - 8)), cur.texture.height, cur.state.addressV);
}

void refinePrepare(sw::DrawContext& context) {
  context.tables = nullptr;
  const sw::Sampler& cur = context.samplers[sampler::texPoint1];
  if (!motion::readsHalfTexels(cur)) return;
  const RefinePositions at(context.constants);
  const PointTaps* taps = PointTaps::plan(
      context, motion::Widening::upFront, 11, [](int tap) { return tap < 7 ? sampler::texPoint2 : sampler::texPoint; },
      [&](int tap, int x) { return tap < 7 ? at.cellU(x, kCellOffsets[tap][0]) : at.prevU(x, (tap - 7) % 2); },
      [&](int tap, int y) { return tap < 7 ? at.cellV(y, kCellOffsets[tap][1]) : at.prevV(y, (tap - 7) / 2); });
  void* memory = context.reserveScratch(sizeof(RefineTables));
  const float* curTexels = motion::decodeTexture(context, cur.texture);
  thread_local motion::IndexMemo<std::ptrdiff_t> memo;
  const std::vector<std::ptrdiff_t>& shifts =
      *memo.of(motion::IndexKey::of(context), [&](std::vector<std::ptrdiff_t>& values) {
        refineShifts(context, values);
        return true;
      });
  auto* columns = motion::reserveArray<std::ptrdiff_t>(context, shifts.size());
  if (!taps || !memory || !curTexels || !columns) return;
  std::copy(shifts.begin(), shifts.end(), columns);
  const std::ptrdiff_t* rows = columns + std::size_t{2} * context.width * kTabledShifts;
  context.tables = new (memory) RefineTables{taps, at, curTexels, &cur, columns, rows};
}

void refineSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* tables = static_cast<const RefineTables*>(context.tables);
  if (tables == nullptr) return sw::shadeSpanByReference(refineReference, context, span, targets);
  const int y = span.y;
  float values[kChunk * 11 * 4];
  float field[kChunk * 4];
  for (int x0 = span.x0; x0 < span.x1; x0 += kChunk) {
    const int count = std::min(kChunk, span.x1 - x0);
    tables->taps->read(y, x0, count, values);
    for (int p = 0; p < count; ++p) {
      const int x = x0 + p;
      const float* texels = values + p * 11 * 4;
      float4 cells[7];
      for (int n = 0; n < 7; ++n) cells[n] = texelAt(texels + 4 * n);
      motion::Quad block[2][2];
      std::memcpy(block, texels + 4 * 7, sizeof block); // (i, j) = (0, 0), (1, 0), (0, 1), (1, 1)
      const float4 chosen = refinedVector(cells, [&](const Vector& vector) {
        const int shiftX = RefineTables::tabled(vector.dx);
        const int shiftY = RefineTables::tabled(vector.dy);
        const std::ptrdiff_t columns[2] = {tables->column(x, 0, vector.dx, shiftX),
                                           tables->column(x, 1, vector.dx, shiftX)};
        const std::ptrdiff_t rows[2] = {tables->row(y, 0, vector.dy, shiftY), tables->row(y, 1, vector.dy, shiftY)};
        return blockCost(block, vector, [&](int i, int j) {
          motion::Quad texel;
          std::memcpy(&texel, tables->cur + rows[j] + columns[i], sizeof texel);
          return texel;
        });
      });
      put(field + 4 * p, chosen);
    }
    motion::storeValues(targets, 0, x0, count, field, tables->taps->kernels());
  }
}

// ------------------------------------------------------- median_filter --
// Three-tap median of the two displacement channels along one direction per
// pass; the cost and channel 4 are kept. Reads texdim (centre) and rtdim
// (tap step); tex0 = the field.

// Tap 0 is the centre, taps 1 and 2 the outer taps a and b, one step of
// rtdim away from it in the directions (aX, aY) and (bX, bY).
template <int aX, int aY, int bX, int bY>
struct MedianPositions {
  explicit MedianPositions(const float* constants) : texel(constants, reg::texdim), step(constants, reg::rtdim) {}
  double u(int tap, int x) const {
    const double centre = texelCentre(x, texel.u);
    return tap == 0 ? centre : centre + (tap == 1 ? aX : bX) * step.u;
  }
  double v(int tap, int y) const {
    const double centre = texelCentre(y, texel.v);
    return tap == 0 ? centre : centre + (tap == 1 ? aY : bY) * step.v;
  }
  TexelSize texel;
  TexelSize step;
};

float4 filtered(const float4& m, const float4& a, const float4& b) {
  return {median3(a.x, m.x, b.x), median3(a.y, m.y, b.y), m.z, m.w};
}

template <int aX, int aY, int bX, int bY>
bool medianReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const MedianPositions<aX, aY, bX, bY> at(context.constants);
  const sw::Sampler& field = context.samplers[sampler::texPoint];
  float4 taps[3];
  for (int tap = 0; tap < 3; ++tap) taps[tap] = field.sample(at.u(tap, fragment.x), at.v(tap, fragment.y));
  out.color[0] = filtered(taps[0], taps[1], taps[2]);
  return true;
}

// Tables of `taps` reads of tex0 at the positions of `Positions`.
template <typename Positions>
void prepareFieldTaps(sw::DrawContext& context, int taps) {
  const Positions at(context.constants);
  context.tables = PointTaps::plan(
      context, motion::Widening::upFront, taps, [](int) { return sampler::texPoint; },
      [&](int tap, int x) { return at.u(tap, x); }, [&](int tap, int y) { return at.v(tap, y); });
}

template <int aX, int aY, int bX, int bY>
void medianPrepare(sw::DrawContext& context) {
  prepareFieldTaps<MedianPositions<aX, aY, bX, bY>>(context, 3);
}

template <int aX, int aY, int bX, int bY>
void medianSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* taps = static_cast<const PointTaps*>(context.tables);
  if (taps == nullptr) return sw::shadeSpanByReference(medianReference<aX, aY, bX, bY>, context, span, targets);
  float values[kChunk * 3 * 4];
  float field[kChunk * 4];
  for (int x0 = span.x0; x0 < span.x1; x0 += kChunk) {
    const int count = std::min(kChunk, span.x1 - x0);
    taps->read(span.y, x0, count, values);
    for (int p = 0; p < count; ++p) {
      const float* texels = values + p * 12;
      put(field + 4 * p, filtered(texelAt(texels), texelAt(texels + 4), texelAt(texels + 8)));
    }
    motion::storeValues(targets, 0, x0, count, field, taps->kernels());
  }
}

// ------------------------------------------------------ mark_rejection --
// A vector is accepted when its cost is at most g_fSSDThreshold and it lies
// within g_fMotionThreshold (|d dx| + |d dy|) of the mean of its four edge
// neighbours. Reads texdim; tex0 = the filtered field.

// Tap 0 is the centre texel, taps 1 to 4 its left, right, upper and lower
// neighbours, one texel away.
struct NeighbourPositions {
  explicit NeighbourPositions(const float* constants) : texel(constants, reg::texdim) {}
  double u(int tap, int x) const {
    const double centre = texelCentre(x, texel.u);
    return tap == 1 ? centre - texel.u : tap == 2 ? centre + texel.u : centre;
  }
  double v(int tap, int y) const {
    const double centre = texelCentre(y, texel.v);
    return tap == 3 ? centre - texel.v : tap == 4 ? centre + texel.v : centre;
  }
  TexelSize texel;
};

// The two tests in their order; `neighbour(n)` reads tap n, only once the
// cost has passed.
template <typename Neighbour>
bool accepted(const float* constants, const float4& m, Neighbour neighbour) {
  if (m.z > constants[reg::g_fSSDThreshold]) return false;
  const float4 left = neighbour(1);
  const float4 right = neighbour(2);
  const float4 above = neighbour(3);
  const float4 below = neighbour(4);
  const float meanX = (left.x + right.x + above.x + below.x) * 0.25f;
  const float meanY = (left.y + right.y + above.y + below.y) * 0.25f;
  const float deviation = std::fabs(meanX - m.x) + std::fabs(meanY - m.y);
  return deviation <= constants[reg::g_fMotionThreshold];
}

float4 verdict(const float4& m, bool isAccepted) { return {m.x, m.y, m.z, isAccepted ? 1.0f : 0.0f}; }

// Reads the centre texel and hands a reader of the others to `judge`.
template <typename Judge>
bool judgeReference(const sw::DrawContext& context, const sw::Fragment& fragment, Judge judge) {
  const NeighbourPositions at(context.constants);
  const sw::Sampler& field = context.samplers[sampler::texPoint];
  const auto read = [&](int tap) { return field.sample(at.u(tap, fragment.x), at.v(tap, fragment.y)); };
  return judge(read(0), read);
}

bool markRejectionReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  return judgeReference(context, fragment, [&](const float4& m, auto read) {
    out.color[0] = verdict(m, accepted(context.constants, m, read));
    return true;
  });
}

void markRejectionSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* taps = static_cast<const PointTaps*>(context.tables);
  if (taps == nullptr) return sw::shadeSpanByReference(markRejectionReference, context, span, targets);
  float values[kChunk * 5 * 4];
  float map[kChunk * 4];
  for (int x0 = span.x0; x0 < span.x1; x0 += kChunk) {
    const int count = std::min(kChunk, span.x1 - x0);
    taps->read(span.y, x0, count, values);
    for (int p = 0; p < count; ++p) {
      const float* texels = values + p * 20;
      const float4 m = texelAt(texels);
      const auto neighbour = [&](int tap) { return texelAt(texels + 4 * tap); };
      put(map + 4 * p, verdict(m, accepted(context.constants, m, neighbour)));
    }
    motion::storeValues(targets, 0, x0, count, map, taps->kernels());
  }
}

// Paints accepted still blocks white and leaves every other texel as it was.
bool markStillReference(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  return judgeReference(context, fragment, [&](const float4& m, auto read) {
    if (!accepted(context.constants, m, read) || !(std::fabs(m.x) <= 0.5f) || !(std::fabs(m.y) <= 0.5f)) return false;
    out.color[0] = {1.0f, 1.0f, 1.0f, 1.0f};
    return true;
  });
}

constexpr sw::PixelProgram programs[] = {
    {"refine_mf/P0", refinePrepare, refineReference, refineSpan},
    {"median_filter/P0", medianPrepare<-1, 0, 1, 0>, medianReference<-1, 0, 1, 0>, medianSpan<-1, 0, 1, 0>},
    {"median_filter/P1", medianPrepare<0, -1, 0, 1>, medianReference<0, -1, 0, 1>, medianSpan<0, -1, 0, 1>},
    {"median_filter/P2", medianPrepare<-1, -1, 1, 1>, medianReference<-1, -1, 1, 1>, medianSpan<-1, -1, 1, 1>},
    {"median_filter/P3", medianPrepare<1, -1, -1, 1>, medianReference<1, -1, -1, 1>, medianSpan<1, -1, -1, 1>},
    {"mark_rejection/P0", [](sw::DrawContext& c) { prepareFieldTaps<NeighbourPositions>(c, 5); },
     markRejectionReference, markRejectionSpan},
    {"mark_rejection/P1", nullptr, markStillReference, nullptr},
};

} // namespace

std::span<const sw::PixelProgram> motionFieldPrograms() { return programs; }

} // namespace fx
