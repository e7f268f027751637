// The rows a sampler reads over a range of texture coordinates.
#include <algorithm>
#include <cmath>

#include "platform/program.h"

namespace sw {

RowWindow sampledRows(const Sampler& sampler, double vLow, double vHigh) {
  const TextureView& texture = sampler.texture;
  if (!texture.bound() || texture.height <= 0) return {};
  const RowWindow whole{0, texture.height - 1};
  if (sampler.state.addressV != D3DTADDRESS_CLAMP || !std::isfinite(vLow) || !std::isfinite(vHigh)) return whole;
  if (vLow > vHigh) std::swap(vLow, vHigh);
  // With clamped addressing the point texel and both linear taps never
  // decrease as v grows, so the ends of the range bound every sample; both
  // filters are taken, whichever the state names.
  const int n = texture.height;
  const LinearTaps low = linearTaps(vLow, n, D3DTADDRESS_CLAMP);
  const LinearTaps high = linearTaps(vHigh, n, D3DTADDRESS_CLAMP);
  const int first = std::min({pointTexel(vLow, n, D3DTADDRESS_CLAMP), low.first, low.second});
  const int last = std::max({pointTexel(vHigh, n, D3DTADDRESS_CLAMP), high.first, high.second});
  return {first, last};
}

} // namespace sw
