// Pixel programs for the device's tests: one with a prepare step, a table
// from reserveScratch, linear and point sampling and both forms, for the
// tests that compare paths, worker counts and allocations; and a fill.
#pragma once

#include <cmath>

#include "platform/program.h"

namespace sw::testing {

// Per-draw: a gain from register 0; per column: a weight table.
inline void mixPrepare(DrawContext& context) {
  context.perDraw[0] = context.constants[0] * 2.0;
  auto* weights = static_cast<float*>(context.reserveScratch(sizeof(float) * context.width));
  for (int x = 0; x < context.width; ++x) weights[x] = 0.5f + 0.5f * std::sin(0.37f * x);
  context.tables = weights;
}

// Both forms evaluate this, in this order.
inline float4 mixColor(const DrawContext& context, int x, int y, double u, double v) {
  const float* weights = static_cast<const float*>(context.tables);
  const float4 smooth = context.samplers[0].sample(u, v);
  const float4 sharp = context.samplers[1].sample(u * 1.5, v - 0.1);
  const float gain = static_cast<float>(context.perDraw[0]);
  return {smooth.x * weights[x] + sharp.y * gain, smooth.y - sharp.x, static_cast<float>(u) + smooth.w * 0.25f,
          static_cast<float>(y) / 64.0f + sharp.z};
}

inline bool mixReference(const DrawContext& context, const Fragment& f, FragmentOutput& out) {
  for (int t = 0; t < context.targetCount; ++t) out.color[t] = mixColor(context, f.x, f.y, f.u, f.v);
  return true;
}

inline void mixSpan(const DrawContext& context, const Span& span, const SpanTargets& targets) {
  for (int t = 0; t < targets.count; ++t) {
    float4* colors = targets.scratch[t];
    for (int x = span.x0; x < span.x1; ++x) colors[x - span.x0] = mixColor(context, x, span.y, span.u(x), span.v(x));
    storeSpan(targets.rows[t], span.x0, span.x1, colors);
  }
}

inline constexpr PixelProgram kMix{"mix", mixPrepare, mixReference, mixSpan};

// The colour of register 0 at every pixel, reading no texture.
inline bool fillReference(const DrawContext& context, const Fragment&, FragmentOutput& out) {
  const float* c = context.constants;
  out.color[0] = {c[0], c[1], c[2], c[3]};
  return true;
}
inline RowWindow noRows(const DrawContext&, int, int, double, double) { return {}; }
inline constexpr PixelProgram kFill{"fill", nullptr, fillReference, nullptr, noRows, true};

} // namespace sw::testing
