// Arithmetic, reads and stores shared by the motion-analysis programs (block
// search, reductions, refinement, median filtering, rejection marking).
//
// The analysis textures are 16-bit float textures read through point
// samplers with clamped addressing; positions are formed in double precision
// from the size parameters, values are combined in single precision.
//
// The span forms read texels at indices found once per draw with
// sw::pointTexel's rule, from the same positions the reference forms
// sample, and convert half floats with the device's row kernels; so both
// forms store the same halves.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "effect/parameters.h"
#include "platform/kept_values.h"
#include "platform/program.h"
#include "platform/texel_access.h"
#include "platform/texel_kernels.h"

namespace fx::motion {

// The samplers that read tex0 to tex3 in the analysis passes.
constexpr int kInputSamplers[4] = {sampler::texPoint, sampler::texPoint1, sampler::texPoint2, sampler::texPoint3};

// Coordinate of the centre of texel `p` on an axis whose texel size (1/n)
// is `texelSize`.
inline double texelCentre(double p, double texelSize) { return (p + 0.5) * texelSize; }

// The size parameter `reg` (texdim or rtdim) as the texel size of each axis.
struct TexelSize {
  TexelSize(const float* constants, int reg) : u(constants[reg + 2]), v(constants[reg + 3]) {}
  double u;
  double v;
};

// Sum of the absolute differences of the four channels of two packed texels:
// the four analysis pixels one texel holds, left to right.
inline float texelDifference(const sw::float4& a, const sw::float4& b) {
  return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) + std::fabs(a.w - b.w);
}

// A texel's four channels side by side, as the span forms hold them.
using Quad = float __attribute__((vector_size(16)));

// texelDifference of two such texels: the differences side by side, added
// in the same order.
inline float texelDifference(const Quad& a, const Quad& b) {
  using Bits = std::int32_t __attribute__((vector_size(16)));
  const Quad magnitude = reinterpret_cast<Quad>(reinterpret_cast<Bits>(a - b) & 0x7fffffff);
  return magnitude[0] + magnitude[1] + magnitude[2] + magnitude[3];
}

// The median of three values as their sum less the largest and the smallest.
inline float median3(float a, float m, float b) {
  return a + m + b - std::max(std::max(a, m), b) - std::min(std::min(a, m), b);
}

// ------------------------------------------------------------ half floats --

// sw::halfToFloat and sw::floatToHalf over arrays, by the device's row
// kernels; span forms hand over the table their plan looked up once.
inline void decodeHalves(const std::uint16_t* halves, float* values, std::size_t count,
                         const sw::TexelKernels& kernels = sw::texelKernels()) {
  kernels.halvesToFloats(halves, values, static_cast<int>(count));
}

inline void encodeHalves(const float* values, std::uint16_t* halves, std::size_t count,
                         const sw::TexelKernels& kernels = sw::texelKernels()) {
  kernels.floatsToHalves(values, halves, static_cast<int>(count));
}

// ------------------------------------------------------ span form helpers --

// A sampler whose reads a span form may take straight from the texels: a
// bound half-float texture, point filtering, and clamped or wrapped
// addressing, so that sw::pointTexel gives the texel every read takes.
inline bool readsHalfTexels(const sw::Sampler& sampler) {
  const auto addressed = [](D3DTEXTUREADDRESS address) {
    return address == D3DTADDRESS_CLAMP || address == D3DTADDRESS_WRAP;
  };
  return sampler.texture.bound() && sampler.texture.format == D3DFMT_A16B16G16R16F &&
         sampler.state.minFilter == D3DTEXF_POINT && sampler.state.magFilter == D3DTEXF_POINT &&
         addressed(sampler.state.addressU) && addressed(sampler.state.addressV);
}

// An array of `count` T in the draw's scratch memory (64-byte aligned).
template <typename T>
T* reserveArray(sw::DrawContext& context, std::size_t count) {
  return static_cast<T*>(context.reserveScratch(count * sizeof(T)));
}

// Whether every target of a span stores half floats.
inline bool halfTargets(const sw::SpanTargets& targets) {
  for (int t = 0; t < targets.count; ++t)
    if (targets.rows[t].format != D3DFMT_A16B16G16R16F) return false;
  return true;
}

// Pixels a span form handles at once, so that its buffers fit on the stack.
constexpr int kChunk = 32;

// Stores `count` (at most kChunk) pixels from x0 of target `t`, four values
// per pixel, as the device stores them.
inline void storeValues(const sw::SpanTargets& targets, int t, int x0, int count, const float* values,
                        const sw::TexelKernels& kernels = sw::texelKernels()) {
  const sw::TargetRow& row = targets.rows[t];
  if (row.format == D3DFMT_A16B16G16R16F) {
    // Target rows hold whole halves, aligned as such.
    encodeHalves(values, reinterpret_cast<std::uint16_t*>(row.pixels + static_cast<std::ptrdiff_t>(x0) * 8),
                 static_cast<std::size_t>(count) * 4, kernels);
    return;
  }
  sw::float4* colors = targets.scratch[t];
  for (int i = 0; i < count; ++i, values += 4) colors[i] = {values[0], values[1], values[2], values[3]};
  sw::storeSpan(row, x0, x0 + count, colors);
}

// Half floats stored as bytes (a texture row), widened to floats. Texture
// rows hold whole halves, aligned as such.
inline void decodeHalfBytes(const std::uint8_t* bytes, float* values, std::size_t count,
                            const sw::TexelKernels& kernels = sw::texelKernels()) {
  decodeHalves(reinterpret_cast<const std::uint16_t*>(bytes), values, count, kernels);
}

// Every texel of a half-float texture as four floats, row by row, in the
// draw's scratch memory; null if no memory can be had.
inline const float* decodeTexture(sw::DrawContext& context, const sw::TextureView& texture) {
  const std::size_t rowValues = static_cast<std::size_t>(texture.width) * 4;
  float* values = reserveArray<float>(context, rowValues * texture.height);
  if (values == nullptr) return nullptr;
  // Rows that follow one another without padding go as one run.
  if (static_cast<std::size_t>(texture.pitch) == rowValues * 2) {
    decodeHalfBytes(texture.bits, values, rowValues * texture.height);
    return values;
  }
  for (int y = 0; y < texture.height; ++y) decodeHalfBytes(texture.row(y), values + y * rowValues, rowValues);
  return values;
}

// What the texel indices of a draw's reads follow from: the size
// parameters (texdim, rtdim, rangedim), the target size, and every
// sampler's texture size and addressing.
struct IndexKey {
  float sizes[12];
  int width;
  int height;
  int samplers[sw::kSamplerStages][4];
  int taps; // of a plan, which sizes its tables

  static IndexKey of(const sw::DrawContext& context, int taps = 0) {
    static_assert(reg::texdim == 0 && reg::rtdim == 4 && reg::rangedim == 8);
    IndexKey key;
    std::memset(&key, 0, sizeof key); // compared byte by byte
    std::memcpy(key.sizes, context.constants, sizeof key.sizes);
    key.width = context.width;
    key.height = context.height;
    for (int s = 0; s < sw::kSamplerStages; ++s) {
      const sw::Sampler& sampler = context.samplers[s];
      key.samplers[s][0] = sampler.texture.width;
      key.samplers[s][1] = sampler.texture.height;
      key.samplers[s][2] = sampler.state.addressU;
      key.samplers[s][3] = sampler.state.addressV;
    }
    key.taps = taps;
    return key;
  }
  bool operator==(const IndexKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

// Index tables a prepare step works out, kept on the thread from its last
// draws with the same IndexKey: they stay the same from frame to frame, and
// working them out in double precision costs more than many a pass's
// pixels. A few sets are kept, for a pass that runs at several sizes in a
// frame. A draw copies them into its own scratch memory, so that a later
// draw with other sizes changes none that wait to run. A set grows only
// when sizes change, so steady frames allocate nothing.
template <typename T>
using IndexMemo = sw::KeptValues<IndexKey, std::vector<T>, 4>;

// The texels a span form reads, found once per draw: `tap` k of pixel (x, y)
// reads the texel that sampler stageOf(k) point-samples at
// (uOf(k, x), vOf(k, y)), so each tap's column depends on x alone and its
// row on y alone. Every sampler must read half-float texels.
//
// A pass that reads each texel several times, or whose float copy stays in
// the caches, widens its textures to floats once per draw
// (Widening::upFront), in one run rather than row by row; one that reads
// each texel once from textures larger than that widens the texels it reads
// as it goes (Widening::asRead), which spares writing and re-reading a float
// copy larger than the caches.
enum class Widening { upFront, asRead };

class PointTaps {
 public:
  static constexpr int kMaxTaps = 20;

  // Built in the draw's scratch memory; null when a sampler does not qualify
  // or no memory can be had.
  template <typename StageOf, typename UOf, typename VOf>
  static PointTaps* plan(sw::DrawContext& context, Widening widening, int taps, StageOf stageOf, UOf uOf, VOf vOf) {
    const auto own = [](int tap) { return tap; };
    return plan(context, widening, taps, stageOf, uOf, vOf, own, own);
  }

  // The same, told by uLike(k) and vLike(k) an earlier tap (or k itself)
  // whose u, or v, positions tap k's are by their formula.
  template <typename StageOf, typename UOf, typename VOf, typename ULike, typename VLike>
  static PointTaps* plan(sw::DrawContext& context, Widening widening, int taps, StageOf stageOf, UOf uOf, VOf vOf,
                         ULike uLike, VLike vLike) {
    const std::size_t width = context.width;
    const std::size_t height = context.height;
    void* memory = context.reserveScratch(sizeof(PointTaps));
    auto* columns = reserveArray<int>(context, taps * width);
    auto* rows = reserveArray<int>(context, taps * height);
    if (taps > kMaxTaps || !memory || !columns || !rows) return nullptr;
    auto* plan = new (memory) PointTaps;
    plan->taps_ = taps;
    plan->width_ = context.width;
    plan->height_ = context.height;
    plan->columns_ = columns;
    plan->rows_ = rows;
    plan->kernels_ = &sw::texelKernels();

    const float* widened[sw::kSamplerStages] = {};
    const sw::Sampler* samplers[kMaxTaps];
    for (int k = 0; k < taps; ++k) {
      const int stage = stageOf(k);
      samplers[k] = &context.samplers[stage];
      if (!readsHalfTexels(*samplers[k])) return nullptr;
      const sw::TextureView& texture = samplers[k]->texture;
      plan->textures_[k] = {texture.bits, texture.pitch, texture.width, nullptr};
      if (widening == Widening::upFront) {
        if (widened[stage] == nullptr && (widened[stage] = decodeTexture(context, texture)) == nullptr) return nullptr;
        plan->textures_[k].widened = widened[stage];
      }
    }
    // Columns, then rows, for this call's positions (one memo per
    // instantiation, that is per pass).
    thread_local IndexMemo<int> memo;
    const std::vector<int>* indices = memo.of(IndexKey::of(context, taps), [&](std::vector<int>& values) {
      auto* positions = reserveArray<double>(context, taps * std::max(width, height));
      if (positions == nullptr) return false;
      values.resize(taps * (width + height));
      indexAxis(samplers, taps, context.width, uOf, uLike, values.data(), positions,
                [](const sw::Sampler& sampler) { return Axis{sampler.texture.width, sampler.state.addressU}; });
      indexAxis(samplers, taps, context.height, vOf, vLike, values.data() + taps * width, positions,
                [](const sw::Sampler& sampler) { return Axis{sampler.texture.height, sampler.state.addressV}; });
      return true;
    });
    if (indices == nullptr) return nullptr;
    std::copy(indices->begin(), indices->begin() + taps * width, columns);
    std::copy(indices->begin() + taps * width, indices->end(), rows);
    for (int k = 0; k < taps; ++k) plan->runs_[k] = ColumnRun::of(columns + k * width, context.width);
    return plan;
  }

  bool widenedUpFront() const { return textures_[0].widened != nullptr; }

  // The row kernels of the draw.
  const sw::TexelKernels& kernels() const { return *kernels_; }

  // Taps located at once by locate, and the widest texture whose rows it
  // widens whole.
  static constexpr int kLocatedTaps = 5;
  static constexpr int kRowTexels = 64;

  // Where the texels of a few taps lie for the pixels of a chunk: in the
  // plan's widened images, or widened here.
  class Located {
   public:
    // Tap j's texel for the chunk's pixel i: four floats.
    const float* texel(int j, int i) const { return rows_[j] + 4 * columns_[j][i]; }

   private:
    friend class PointTaps;
    const float* rows_[kLocatedTaps];
    const int* columns_[kLocatedTaps];
    alignas(64) float widened_[kLocatedTaps][kRowTexels * 4];
    alignas(64) float gathered_[kLocatedTaps][kChunk * 4];
  };

  // Locates the texels of taps first .. first + n - 1 (n <= kLocatedTaps)
  // for pixels x0 .. x0 + count - 1 (count <= kChunk) of row y. A plan
  // widened as read widens each row its taps read once per call, where rows
  // are narrow enough, and the texels of the others one by one.
  void locate(int first, int n, int y, int x0, int count, Located& located) const {
    static constexpr auto kInOrder = [] {
      std::array<int, kChunk> order{};
      for (int i = 0; i < kChunk; ++i) order[i] = i;
      return order;
    }();
    const std::uint8_t* halfRows[kLocatedTaps] = {}; // of the rows widened here
    for (int j = 0; j < n; ++j) {
      const int k = first + j;
      located.columns_[j] = columns_ + k * width_ + x0;
      if (widenedUpFront()) {
        located.rows_[j] = widenedRow(k, y);
      } else if (textures_[k].width > kRowTexels) {
        readTap(k, y, x0, count, located.gathered_[j], 4);
        located.rows_[j] = located.gathered_[j];
        located.columns_[j] = kInOrder.data();
      } else {
        halfRows[j] = halfRow(k, y);
        located.rows_[j] = nullptr;
        for (int e = 0; e < j && located.rows_[j] == nullptr; ++e)
          if (halfRows[e] == halfRows[j]) located.rows_[j] = located.rows_[e];
        if (located.rows_[j] == nullptr) {
          decodeHalfBytes(halfRows[j], located.widened_[j], static_cast<std::size_t>(textures_[k].width) * 4,
                          *kernels_);
          located.rows_[j] = located.widened_[j];
        }
      }
    }
  }

  // The texels of every tap of pixels x0 .. x0 + count - 1 (at most kChunk)
  // of row y, as [pixel][tap][channel].
  void read(int y, int x0, int count, float* values) const {
    for (int k = 0; k < taps_; ++k) readTap(k, y, x0, count, values + 4 * k, 4 * taps_);
  }

  // sumTaps's sums, n <= sw::kMaxHalfTaps, stored as the device stores
  // halves at halves[4 i] on: added straight from the half-float texels,
  // so that a plan widened as read widens nothing for them. Where every
  // tap's columns step evenly the kernel reads them without their table.
  void sumTapsAsHalves(int first, int n, int y, int x0, int count, std::uint16_t* halves) const {
    sw::HalfTap taps[sw::kMaxHalfTaps];
    int runFirst = x0;
    int runEnd = x0 + count;
    for (int j = 0; j < n; ++j) {
      const int k = first + j;
      taps[j] = {halfRow(k, y), columns_ + k * width_, 1};
      runFirst = std::max(runFirst, runs_[k].first);
      runEnd = std::min(runEnd, runs_[k].end);
    }
    const sw::TexelKernels& kernels = *kernels_;
    const auto gathered = [&](int from, int to) {
      if (from >= to) return;
      sw::HalfTap shifted[sw::kMaxHalfTaps];
      for (int j = 0; j < n; ++j) shifted[j] = taps[j].from(from);
      kernels.halfTapSums(shifted, n, to - from, halves + 4 * (from - x0));
    };
    if (runFirst >= runEnd) return gathered(x0, x0 + count);
    gathered(x0, runFirst);
    gathered(runEnd, x0 + count);
    for (int j = 0; j < n; ++j) {
      const ColumnRun& run = runs_[first + j];
      taps[j] = {taps[j].row + 8 * std::ptrdiff_t{run.origin + run.step * runFirst}, nullptr, run.step};
    }
    kernels.halfTapSums(taps, n, runEnd - runFirst, halves + 4 * (runFirst - x0));
  }

  // sums[4 i + c] = the sum, from zero and in tap order as the reference
  // forms add, of channel c of the texels of taps first .. first + n - 1
  // (n <= kLocatedTaps) for pixel x0 + i (i < count <= kChunk) of row y,
  // each texel added in registers.
  void sumTaps(int first, int n, int y, int x0, int count, float* sums) const {
    using Texel = float __attribute__((vector_size(16))); // the four channels side by side
    Located located;
    locate(first, n, y, x0, count, located);
    for (int i = 0; i < count; ++i, sums += 4) {
      Texel sum{};
      for (int j = 0; j < n; ++j) {
        Texel texel;
        std::memcpy(&texel, located.texel(j, i), sizeof texel);
        sum += texel;
      }
      std::memcpy(sums, &sum, sizeof sum);
    }
  }

 private:
  PointTaps() = default;

  struct Texture {
    const std::uint8_t* bits; // the half-float texels
    int pitch;
    int width;
    const float* widened; // the texels as floats, or null
  };

  struct Axis {
    int texels;
    D3DTEXTUREADDRESS address;
  };

  // The pixels first <= x < end whose column is origin + step x, step 1 or
  // 2: the longest such run through the middle pixel (none if the columns
  // there step otherwise).
  struct ColumnRun {
    int first = 0;
    int end = 0;
    int origin = 0;
    int step = 1;

    static ColumnRun of(const int* columns, int width) {
      ColumnRun run;
      if (width < 2) return run;
      const int middle = width / 2 - (width % 2 == 0 ? 1 : 0);
      run.step = columns[middle + 1] - columns[middle];
      if (run.step != 1 && run.step != 2) return ColumnRun{};
      run.origin = columns[middle] - run.step * middle;
      run.first = middle;
      while (run.first > 0 && columns[run.first - 1] == run.origin + run.step * (run.first - 1)) --run.first;
      run.end = middle + 2;
      while (run.end < width && columns[run.end] == run.origin + run.step * run.end) ++run.end;
      return run;
    }
  };

  // indices[k * count + p] = the texel that tap k point-samples at
  // positionOf(k, p), with `positions` room for taps * count of them. Many
  // taps share an axis's positions (the taps of one row of a pattern, or of
  // one source each); such a tap takes the indices of the tap likeOf names
  // for it, or else of the first tap whose positions turn out the same,
  // instead of working them out again.
  template <typename PositionOf, typename LikeOf, typename AxisOf>
  static void indexAxis(const sw::Sampler* const* samplers, int taps, int count, PositionOf positionOf, LikeOf likeOf,
                        int* indices, double* positions, AxisOf axisOf) {
    Axis axes[kMaxTaps];
    const std::size_t bytes = sizeof(double) * count;
    const auto at = [count](auto* values, int k) { return values + std::ptrdiff_t{k} * count; };
    const auto sameAxis = [&](int e, int k) {
      return axes[e].texels == axes[k].texels && axes[e].address == axes[k].address;
    };
    for (int k = 0; k < taps; ++k) {
      axes[k] = axisOf(*samplers[k]);
      int like = likeOf(k);
      if (like < k && sameAxis(like, k)) {
        std::copy(at(positions, like), at(positions, like + 1), at(positions, k));
      } else {
        for (int p = 0; p < count; ++p) at(positions, k)[p] = positionOf(k, p);
        like = 0;
        while (like < k && !(sameAxis(like, k) && std::memcmp(at(positions, like), at(positions, k), bytes) == 0))
          ++like;
      }
      if (like < k) {
        std::copy(at(indices, like), at(indices, like + 1), at(indices, k));
        continue;
      }
      for (int p = 0; p < count; ++p)
        at(indices, k)[p] = sw::detail::pointIndex(at(positions, k)[p], axes[k].texels, axes[k].address);
    }
  }

  // Tap k's texels for the pixels, texel i at values + i * stride.
  void readTap(int k, int y, int x0, int count, float* values, int stride) const {
    const int* columns = columns_ + k * width_ + x0;
    if (widenedUpFront()) {
      const float* row = widenedRow(k, y);
      for (int i = 0; i < count; ++i) std::memcpy(values + i * stride, row + columns[i] * 4, 4 * sizeof(float));
      return;
    }
    kernels_->halfTexels(halfRow(k, y), columns, count, values, stride);
  }

  const float* widenedRow(int k, int y) const {
    const Texture& texture = textures_[k];
    return texture.widened + std::ptrdiff_t{rows_[k * height_ + y]} * texture.width * 4;
  }
  const std::uint8_t* halfRow(int k, int y) const {
    const Texture& texture = textures_[k];
    return texture.bits + std::ptrdiff_t{rows_[k * height_ + y]} * texture.pitch;
  }

  int taps_ = 0;
  int width_ = 0;
  int height_ = 0;
  Texture textures_[kMaxTaps] = {};
  ColumnRun runs_[kMaxTaps] = {};
  const int* columns_ = nullptr; // [tap][x]
  const int* rows_ = nullptr;    // [tap][y]
  const sw::TexelKernels* kernels_ = nullptr;
};

} // namespace fx::motion
