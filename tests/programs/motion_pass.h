// Runs one motion-analysis pixel program on the software device the way the
// effect does (the shared pass runner), with up to four 16-bit float render
// targets. Also small builders of packed images and fields.
#pragma once

#include <array>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "effect/parameters.h"
#include "tests/support/pass_runner.h"
#include "tests/support/textures.h"

namespace motion_test {

using Texture = test::Ref<IDirect3DTexture9>;
using test::TexelImage;

// The sampler stages that read tex0 to tex3 in the analysis passes.
constexpr int kInputStages[4] = {fx::sampler::texPoint, fx::sampler::texPoint1, fx::sampler::texPoint2,
                                 fx::sampler::texPoint3};

// The shared pass runner with the analysis passes' defaults: 16-bit float
// targets and point samplers whose addressing a test may change.
class MotionPass : public test::PassRunner {
 public:
  using test::PassRunner::PassRunner;

  // Which form of the programs the device runs from now on.
  void usePath(sw::test::ProgramPath path, int workers = 0) { configure({workers, path}); }

  Texture target(int width, int height, D3DFORMAT format = D3DFMT_A16B16G16R16F) {
    return test::PassRunner::target(width, height, format);
  }

  void setVector(int reg, sw::float4 value) { setFloats(reg, {value.x, value.y, value.z, value.w}); }

  // `texture` on sampler `stage` with that sampler's states, and `address`
  // on both axes.
  void bind(int stage, IDirect3DTexture9* texture, D3DTEXTUREADDRESS address = D3DTADDRESS_CLAMP) {
    test::PassRunner::bind(stage, texture);
    const auto s = static_cast<DWORD>(stage);
    EXPECT_EQ(device()->SetSamplerState(s, D3DSAMP_ADDRESSU, address), D3D_OK);
    EXPECT_EQ(device()->SetSamplerState(s, D3DSAMP_ADDRESSV, address), D3D_OK);
  }
};

// A 16-bit float image with texel (x, y) = texel(x, y), each value stored as a half.
inline TexelImage image(int width, int height, const std::function<sw::float4(int, int)>& texel) {
  TexelImage result(width, height, D3DFMT_A16B16G16R16F);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) result.setFloatTexel(x, y, texel(x, y));
  return result;
}

inline TexelImage filled(int width, int height, sw::float4 value) {
  return image(width, height, [&](int, int) { return value; });
}

// A smooth luma picture without repeats over the search range, as a value
// per analysis pixel (px, py), defined beyond the picture too.
inline float smoothLuma(double px, double py) {
  return static_cast<float>(0.5 + 0.22 * std::sin(0.37 * px + 0.8 * std::sin(0.13 * py)) +
                            0.2 * std::sin(0.31 * py + 0.7 * std::sin(0.09 * px)));
}

// The 64 x 45 packed image of smoothLuma moved right by `dx` and down by
// `dy` packed texels: channels 1 to 4 hold analysis pixels (2X, 2Y),
// (2X + 1, 2Y), (2X, 2Y + 1), (2X + 1, 2Y + 1).
inline TexelImage packedPicture(int dx = 0, int dy = 0) {
  return image(64, 45, [&](int x, int y) {
    const double px = 2.0 * (x - dx), py = 2.0 * (y - dy);
    return sw::float4{smoothLuma(px, py), smoothLuma(px + 1, py), smoothLuma(px, py + 1), smoothLuma(px + 1, py + 1)};
  });
}

inline std::array<float, 4> channels(const sw::float4& t) { return {t.x, t.y, t.z, t.w}; }

} // namespace motion_test
