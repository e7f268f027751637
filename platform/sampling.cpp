// Point and linear sampling of a texture view.
#include <cmath>

#include "platform/program.h"
#include "platform/texel_access.h"

namespace sw {
namespace {

// A position within kEdgeTolerance of a texel centre counts as on it and
// reads that texel alone, from either side.
inline LinearTaps linearIndices(double u, int n, D3DTEXTUREADDRESS mode) {
  LinearTaps taps;
  if (n <= 0) return taps;
  const double t = u * n - 0.5;
  if (std::isnan(t)) return taps;
  double first = detail::floorOf(t);
  const double pastFirst = t - first;
  float weight = 0;
  if ((first + 1) - t <= kEdgeTolerance) {
    first += 1;
  } else if (pastFirst > kEdgeTolerance) {
    weight = static_cast<float>(pastFirst);
  }
  taps.first = detail::address(first, n, mode);
  taps.second = detail::address(first + 1, n, mode);
  taps.weight = weight;
  return taps;
}

} // namespace

int pointTexel(double u, int n, D3DTEXTUREADDRESS mode) { return detail::pointIndex(u, n, mode); }

LinearTaps linearTaps(double u, int n, D3DTEXTUREADDRESS mode) { return linearIndices(u, n, mode); }

float4 Sampler::sample(double u, double v) const {
  if (!texture.bound()) return {0, 0, 0, 1};
  // The device keeps a single level, so magnification and minification
  // never need telling apart: the magnification filter decides.
  if (state.magFilter != D3DTEXF_LINEAR) {
    return detail::readTexel(texture, detail::pointIndex(u, texture.width, state.addressU),
                             detail::pointIndex(v, texture.height, state.addressV));
  }
  const LinearTaps tx = linearIndices(u, texture.width, state.addressU);
  const LinearTaps ty = linearIndices(v, texture.height, state.addressV);
  const float4 t00 = detail::readTexel(texture, tx.first, ty.first);
  const float4 t10 = detail::readTexel(texture, tx.second, ty.first);
  const float4 t01 = detail::readTexel(texture, tx.first, ty.second);
  const float4 t11 = detail::readTexel(texture, tx.second, ty.second);
  const auto bilinear = [&](float a00, float a10, float a01, float a11) {
    const float top = blend(a00, a10, tx.weight);
    const float bottom = blend(a01, a11, tx.weight);
    return blend(top, bottom, ty.weight);
  };
  return {bilinear(t00.x, t10.x, t01.x, t11.x), bilinear(t00.y, t10.y, t01.y, t11.y),
          bilinear(t00.z, t10.z, t01.z, t11.z), bilinear(t00.w, t10.w, t01.w, t11.w)};
}

} // namespace sw
