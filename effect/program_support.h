// Small things every pixel program of the effect reads the same way: the
// sizes that `rtdim` and `texdim` declare, and an opaque colour.
#pragma once

#include "effect/parameters.h"
#include "platform/program.h"

namespace fx {

struct TargetSize {
  double width;
  double height;
};
using SourceSize = TargetSize;

// rtdim.xy: the render target as the host declares it.
inline TargetSize targetSize(const float* constants) { return {constants[reg::rtdim + 0], constants[reg::rtdim + 1]}; }
inline TargetSize targetSize(const sw::DrawContext& context) { return targetSize(context.constants); }

// texdim.xy: the source as the host declares it.
inline SourceSize sourceSize(const sw::DrawContext& context) {
  return {context.constants[reg::texdim + 0], context.constants[reg::texdim + 1]};
}

inline sw::float4 opaque(const sw::float4& color) { return {color.x, color.y, color.z, 1.0f}; }

} // namespace fx
