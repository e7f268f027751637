// What the span forms of the frame-size passes share: the conditions under
// which a draw's texels can be read and stored as bytes, typed per-draw
// plans in the device's scratch memory, and the one adapter that runs a
// span from its plan or, for a draw the plan does not cover, by the
// reference form. The arithmetic itself is the device's row kernels
// (platform/texel_kernels.h), which store the bytes the reference forms do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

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

// The two rows of a linear sample at v on a texture, clamped.
inline sw::RowTaps rowTaps(const sw::TextureView& texture, double v) {
  const sw::LinearTaps taps = sw::linearTaps(v, texture.height, D3DTADDRESS_CLAMP);
  return {texture.row(taps.first), texture.row(taps.second), taps.weight, texture.width};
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

// The span form of a program with a plan: `run` shades each chunk of the
// span, pixels x .. x + count of the span's row, when the draw's plan is
// ready (its prepare found the fast path's conditions) and the draw stores
// bytes; any other span is shaded by `reference`.
template <typename Plan, sw::ReferenceProgram reference,
          void (*run)(const Plan&, const sw::DrawContext&, const sw::Span&, int x, int count, std::uint8_t* pixels)>
void plannedSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* plan = static_cast<const Plan*>(context.tables);
  if (plan == nullptr || !plan->ready || !storesBytes(targets)) {
    sw::shadeSpanByReference(reference, context, span, targets);
    return;
  }
  std::uint8_t* pixels = targets.rows[0].pixels;
  for (int x = span.x0; x < span.x1; x += kChunk) {
    const int count = span.x1 - x < kChunk ? span.x1 - x : kChunk;
    run(*plan, context, span, x, count, pixels);
  }
}

} // namespace fx::kernels
