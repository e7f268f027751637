// What the span forms of the frame-size passes share: the conditions under
// which a draw's texels can be read and stored as bytes, typed per-draw
// plans in the device's scratch memory, and the one adapter that runs a
// span from its plan or, for a draw the plan does not cover, by the
// reference form. The arithmetic itself is the device's row kernels
// (platform/texel_kernels.h), which store the bytes the reference forms do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/kept_values.h"
#include "platform/program.h"
#include "platform/texel_kernels.h"

namespace fx::kernels {

constexpr int kTexelBytes = 4; // A8R8G8B8: blue, green, red, alpha in memory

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

// The two rows of the linear taps `taps` on a texture.
inline sw::RowTaps rowTapsOf(const sw::TextureView& texture, const sw::LinearTaps& taps) {
  return {texture.row(taps.first), texture.row(taps.second), taps.weight, texture.width};
}

// The two rows of a linear sample at v on a texture, clamped.
inline sw::RowTaps rowTaps(const sw::TextureView& texture, double v) {
  return rowTapsOf(texture, sw::linearTaps(v, texture.height, D3DTADDRESS_CLAMP));
}

// The column taps of linear samples along a row, one entry per target column.
struct ColumnTapArrays {
  int* first = nullptr;
  int* second = nullptr;
  float* weight = nullptr;

  void set(int x, const sw::LinearTaps& taps) {
    first[x] = taps.first;
    second[x] = taps.second;
    weight[x] = taps.weight;
  }
  sw::ColumnTaps taps() const { return {first, second, weight}; }
};

// The linear taps, clamped, of a draw's sample positions along one axis,
// kept on the thread from its last draws: a pass samples the same positions
// frame after frame, and working taps out in double precision costs more
// than copying them. A set is found by its positions, bit for bit, and the
// axis's texel count, so any change of sizes or constants works them out
// afresh. Steady frames allocate nothing.
class TapMemo {
 public:
  // The taps of position(i) on an axis of `n` texels, for i < count. Valid
  // until the memo is asked for 11 other sets.
  template <typename Position>
  const sw::LinearTaps* of(int count, int n, Position position) {
    key_.n = n;
    key_.positions.resize(static_cast<std::size_t>(count));
    key_.hash = static_cast<std::uint64_t>(n);
    for (int i = 0; i < count; ++i) {
      key_.positions[i] = position(i);
      std::uint64_t bits;
      std::memcpy(&bits, &key_.positions[i], sizeof bits);
      key_.hash = (key_.hash ^ bits) * 0x100000001b3u;
    }
    return sets_.of(key_, [&](std::vector<sw::LinearTaps>& taps) {
             taps.resize(static_cast<std::size_t>(count));
             for (int i = 0; i < count; ++i) taps[i] = sw::linearTaps(key_.positions[i], n, D3DTADDRESS_CLAMP);
             return true;
           })->data();
  }

 private:
  struct Key {
    std::uint64_t hash = 0; // of n and the positions' bits, compared first
    int n = 0;
    std::vector<double> positions;
    bool operator==(const Key& other) const {
      return hash == other.hash && n == other.n && positions == other.positions;
    }
  };
  Key key_; // the one asked for, kept to reuse its memory
  // A frame's grid passes sample a dozen sets, many of them alike.
  sw::KeptValues<Key, std::vector<sw::LinearTaps>, 12> sets_;
};

// ------------------------------------------------------------ row blends --

// A number no other draw of the process has, taken by a prepare step: what
// a draw keeps of its sources' rows is its own, so a texture written between
// two draws is read afresh by the second.
inline std::uint64_t freshDrawNumber() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// What a span form puts first in a worker's kept memory
// (sw::SpanTargets::kept): its own tag, the memory's address and its size,
// so that memory another form wrote, or one that moved or grew, is known.
struct KeptMark {
  const void* owner;
  const void* home;
  std::size_t bytes;
};

// The blends along source rows of a grid pass (the first half of a bilinear
// sample, sw::TexelKernels::rowBlends), kept in a worker's kept memory
// (sw::SpanTargets::kept): a worker's next target row mostly reads one row
// of the last, or the same two, and then blends at most one. An entry is
// named by the draw, which of the draw's sources it is, the row and the
// channels, and holds the pixels lo <= x < hi, growing as the pieces of a
// row come in order.
class RowBlendCache : KeptMark {
 public:
  // The cache in `kept` (bytes of it), laid out afresh unless it is there
  // already; null when the memory cannot hold rows `width` pixels wide.
  static RowBlendCache* in(void* kept, std::size_t bytes, int width) {
    static_assert(sizeof(RowBlendCache) <= sw::kKeptBytes && sizeof(float) * 3 * kEntries <= sw::kKeptBytesPerPixel,
                  "the kept memory holds the cache and its planes");
    if (kept == nullptr || bytes < sizeof(RowBlendCache) || width <= 0) return nullptr;
    const std::size_t capacity = (bytes - sizeof(RowBlendCache)) / (sizeof(float) * 3 * kEntries);
    if (capacity < static_cast<std::size_t>(width)) return nullptr;
    KeptMark mark;
    std::memcpy(&mark, kept, sizeof mark);
    if (mark.owner == &kOwner && mark.home == kept && mark.bytes == bytes)
      return std::launder(static_cast<RowBlendCache*>(kept));
    return new (kept) RowBlendCache(kept, bytes, capacity);
  }

  // The blends of channels from <= c < to of `row` (of `source`'s texture)
  // at pixels x <= x' < end, blended now unless held. Valid while no more
  // than kEntries - 1 other rows are asked for.
  const sw::ChannelPlanes& blends(const sw::TexelKernels& kernels, std::uint64_t draw, int source,
                                  const sw::BilinearSource& taps, const std::uint8_t* row, int from, int to, int x,
                                  int end) {
    Entry* entry = nullptr;
    for (Entry& candidate : entries_)
      if (candidate.draw == draw && candidate.source == source && candidate.row == row && candidate.from == from &&
          candidate.to == to)
        entry = &candidate;
    if (entry == nullptr) {
      entry = &entries_[0];
      for (Entry& candidate : entries_)
        if (candidate.used < entry->used) entry = &candidate;
      *entry = {draw, source, row, from, to, x, x, 0, entry->planes};
    }
    entry->used = ++clock_;
    if (x >= entry->lo && end <= entry->hi) return entry->planes;
    kernels.rowBlends(row, taps.rows.width, taps.columns, from, to, x, end, entry->planes);
    if (x == entry->hi) {
      entry->hi = end;
    } else if (end == entry->lo) {
      entry->lo = x;
    } else {
      entry->lo = x;
      entry->hi = end;
    }
    return entry->planes;
  }

 private:
  // Two sources of two rows each.
  static constexpr int kEntries = 4;
  static constexpr char kOwner = 0;
  struct Entry {
    std::uint64_t draw = 0; // 0: none
    int source = 0;
    const std::uint8_t* row = nullptr;
    int from = 0, to = 0;
    int lo = 0, hi = 0;
    unsigned used = 0;
    sw::ChannelPlanes planes;
  };

  // The planes follow the cache in its memory.
  RowBlendCache(void* home, std::size_t bytes, std::size_t capacity) : KeptMark{&kOwner, home, bytes} {
    float* planes = reinterpret_cast<float*>(this + 1);
    for (int e = 0; e < kEntries; ++e)
      for (int c = 0; c < 3; ++c) entries_[e].planes.channel[c] = planes + (3 * e + c) * capacity;
  }

  Entry entries_[kEntries];
  unsigned clock_ = 0;
};

// An A8R8G8B8 target row as the row kernels store into it: the bytes of a
// texel its write mask leaves out keep what its kept row holds.
inline sw::StoredRow storedRow(const sw::TargetRow& row) {
  sw::PreservedBytes preserved = 0;
  for (int c = 0; c < 4; ++c)
    if ((row.writeMask >> c & 1u) == 0) preserved |= 0xffu << (8 * sw::channelBytes(D3DFMT_A8R8G8B8, c).offset);
  return {row.pixels, preserved, row.keptFrom};
}

// Pixels x .. end of a row of bilinear samples of draw `draw` into the
// span's A8R8G8B8 target, whose rows are `width` pixels wide: red from `red`,
// green and blue from `greenBlue` (the same object for a single source), as
// bilinearRow stores them, the channels of the target's write mask only.
// The blends along the source rows come from the cache in the worker's kept
// memory, of the channels stored; a row weight of 0 takes the top row's
// blends for the bottom's, which is what blending with them gives, and where
// every source has one, or there is no cache, bilinearRow serves.
inline void bilinearSpan(const sw::SpanTargets& targets, std::uint64_t draw, int width, const sw::BilinearSource& red,
                         const sw::BilinearSource& greenBlue, int x, int end) {
  const sw::TexelKernels& kernels = sw::texelKernels();
  const sw::StoredRow row = storedRow(targets.rows[0]);
  RowBlendCache* cache = red.rows.weight == 0.0f && greenBlue.rows.weight == 0.0f
                             ? nullptr
                             : RowBlendCache::in(targets.kept, targets.keptBytes, width);
  if (cache == nullptr) {
    kernels.bilinearRow(red, greenBlue, x, end, row);
    return;
  }
  const auto rowsOf = [&](int source, const sw::BilinearSource& taps, int from, int to) {
    const sw::ChannelPlanes* top = &cache->blends(kernels, draw, source, taps, taps.rows.top, from, to, x, end);
    const sw::ChannelPlanes* bottom =
        taps.rows.weight == 0.0f ? top
                                 : &cache->blends(kernels, draw, source, taps, taps.rows.bottom, from, to, x, end);
    return sw::BlendedRows{top, bottom, taps.rows.weight};
  };
  // The channels from <= c < to of `channels` (bit c: channel c), the
  // lowest to the highest.
  const auto blendedChannels = [&](int source, const sw::BilinearSource& taps, unsigned channels) {
    int from = 0, to = 3;
    while (from < to && (channels >> from & 1u) == 0) ++from;
    while (to > from && (channels >> (to - 1) & 1u) == 0) --to;
    return rowsOf(source, taps, from, to);
  };
  const unsigned written = sw::writtenChannels(row.preserved);
  if (&red == &greenBlue) {
    const sw::BlendedRows rows = blendedChannels(0, red, written);
    kernels.blendedRow(rows, rows, x, end, row);
    return;
  }
  // A source none of whose channels is stored is not read; the other's
  // blends stand in for it.
  const unsigned redChannel = written & 4u, greenBlueChannels = written & 3u;
  if (redChannel == 0 || greenBlueChannels == 0) {
    const sw::BlendedRows rows =
        redChannel != 0 ? blendedChannels(0, red, redChannel) : blendedChannels(1, greenBlue, greenBlueChannels);
    kernels.blendedRow(rows, rows, x, end, row);
    return;
  }
  const sw::BlendedRows redRows = blendedChannels(0, red, redChannel);
  const sw::BlendedRows greenBlueRows = blendedChannels(1, greenBlue, greenBlueChannels);
  kernels.blendedRow(redRows, greenBlueRows, x, end, row);
}

// ------------------------------------------------------------------ plans --

// Lays a draw's plan out in one block of its scratch memory: the plan itself
// first, then the arrays it points to, each aligned for vector reads.
template <typename Plan>
class PlanLayout {
 public:
  // Adds an array of `count` entries; its pointer is given by place().
  template <typename T>
  std::size_t add(std::size_t count) {
    const std::size_t offset = aligned(bytes_);
    bytes_ = offset + count * sizeof(T);
    return offset;
  }

  // A fresh plan in the scratch memory, or null (the draw then shades by
  // the reference form). Sets context.tables to it.
  Plan* reserve(sw::DrawContext& context) {
    auto* block = static_cast<std::uint8_t*>(context.reserveScratch(bytes_ + kAlignment));
    if (block == nullptr) {
      context.tables = nullptr;
      return nullptr;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    block_ = block + (kAlignment - address % kAlignment) % kAlignment;
    context.tables = block_;
    return new (block_) Plan{};
  }

  template <typename T>
  T* place(std::size_t offset) const {
    return reinterpret_cast<T*>(block_ + offset);
  }

 private:
  static constexpr std::size_t kAlignment = 64;
  static std::size_t aligned(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

  std::size_t bytes_ = aligned(sizeof(Plan));
  std::uint8_t* block_ = nullptr;
};

// The three arrays of a ColumnTapArrays, added to a layout and placed.
template <typename Plan>
inline void addColumnTaps(PlanLayout<Plan>& layout, int width, std::size_t (&at)[3]) {
  at[0] = layout.template add<int>(width);
  at[1] = layout.template add<int>(width);
  at[2] = layout.template add<float>(width);
}

template <typename Plan>
inline ColumnTapArrays placeColumnTaps(const PlanLayout<Plan>& layout, const std::size_t (&at)[3]) {
  return {layout.template place<int>(at[0]), layout.template place<int>(at[1]), layout.template place<float>(at[2])};
}

// Span forms work on chunks of this many pixels, with a chunk's columns in
// arrays on the stack.
constexpr int kChunk = 64;

// The draw's plan when it is ready (its prepare found the fast path's
// conditions) and the draw stores bytes; otherwise null, the span shaded by
// `reference`.
template <typename Plan, sw::ReferenceProgram reference>
const Plan* readyPlan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* plan = static_cast<const Plan*>(context.tables);
  if (plan != nullptr && plan->ready && storesBytes(targets)) return plan;
  sw::shadeSpanByReference(reference, context, span, targets);
  return nullptr;
}

// The span form of a program with a plan: `run` shades each chunk of the
// span, pixels x .. x + count of the span's row, by the plan.
template <typename Plan, sw::ReferenceProgram reference,
          void (*run)(const Plan&, const sw::DrawContext&, const sw::Span&, int x, int count, std::uint8_t* pixels)>
void plannedSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const Plan* plan = readyPlan<Plan, reference>(context, span, targets);
  if (plan == nullptr) return;
  std::uint8_t* pixels = targets.rows[0].pixels;
  for (int x = span.x0; x < span.x1; x += kChunk) {
    const int count = span.x1 - x < kChunk ? span.x1 - x : kChunk;
    run(*plan, context, span, x, count, pixels);
  }
}

// The span form of a program whose plan holds every column: `run` shades
// the whole span by the plan, with the span's targets and kept memory.
template <typename Plan, sw::ReferenceProgram reference,
          void (*run)(const Plan&, const sw::DrawContext&, const sw::Span&, const sw::SpanTargets&)>
void plannedRow(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (const Plan* plan = readyPlan<Plan, reference>(context, span, targets)) run(*plan, context, span, targets);
}

} // namespace fx::kernels
