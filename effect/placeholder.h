// A stand-in for a pass whose program is not written yet: it writes
// (0, 0, 0, 1) to every target. Each use names the issue that replaces it.
#pragma once

#include "platform/program.h"

namespace fx {

inline bool placeholderPixel(const sw::DrawContext& context, const sw::Fragment&, sw::FragmentOutput& out) {
  for (int t = 0; t < context.targetCount; ++t) out.color[t] = {0, 0, 0, 1};
  return true;
}

constexpr sw::PixelProgram placeholder(const char* name) { return {name, nullptr, placeholderPixel, nullptr}; }

} // namespace fx
