// Runs one motion-analysis pixel program on the software device the way the
// effect does: the full-screen quad through the common vertex stage, the
// effect's register layout, point samplers with clamped addressing, and up
// to four 16-bit float render targets. Also small builders of packed
// images and fields.
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "effect/parameters.h"
#include "platform/program_store.h"
#include "tests/support/textures.h"

namespace motion_test {

using Texture = test::Ref<IDirect3DTexture9>;
using test::TexelImage;

// The sampler stages that read tex0 to tex3 in the analysis passes.
constexpr int kInputStages[4] = {fx::sampler::texPoint, fx::sampler::texPoint1, fx::sampler::texPoint2,
                                 fx::sampler::texPoint3};

class MotionPass {
 public:
  explicit MotionPass(const sw::test::DeviceOptions& options = {}) : device_(test::makeDevice(options)) {
    if (!device_) return;
    constexpr float quad[4][5] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    EXPECT_EQ(device_->CreateVertexBuffer(sizeof quad, D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_DEFAULT,
                                          quad_.out(), nullptr),
              D3D_OK);
    void* data = nullptr;
    if (quad_ && quad_->Lock(0, sizeof quad, &data, D3DLOCK_DISCARD) == D3D_OK) {
      std::memcpy(data, quad, sizeof quad);
      quad_->Unlock();
    }
  }

  IDirect3DDevice9* device() const { return device_.get(); }

  // Which form of the programs the device runs from now on.
  void usePath(sw::test::ProgramPath path, int workers = 0) { sw::test::configureDevice(device(), {workers, path}); }

  Texture upload(const TexelImage& image) {
    Texture texture = test::makeTexture(device(), image.width, image.height, image.format);
    if (texture) test::writeTexture(device(), texture.get(), image);
    return texture;
  }
  Texture target(int width, int height, D3DFORMAT format = D3DFMT_A16B16G16R16F) {
    return test::makeTexture(device(), width, height, format);
  }
  TexelImage read(IDirect3DTexture9* texture) { return test::readTexture(device(), texture); }

  void setVector(int reg, sw::float4 value) {
    const float values[4] = {value.x, value.y, value.z, value.w};
    EXPECT_EQ(device_->SetShaderConstantF(static_cast<UINT>(reg), values, 4), D3D_OK);
  }
  void setFloat(int reg, float value) {
    EXPECT_EQ(device_->SetShaderConstantF(static_cast<UINT>(reg), &value, 1), D3D_OK);
  }
  // (W, H, 1/W, 1/H) as the host's setTexdim and setRtdim store it.
  void setSize(int reg, int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    setVector(reg, {w, h, 1.0f / w, 1.0f / h});
  }

  // `texture` on sampler `stage`, point filtered with `address` on both axes.
  void bind(int stage, IDirect3DTexture9* texture, D3DTEXTUREADDRESS address = D3DTADDRESS_CLAMP) {
    const auto s = static_cast<DWORD>(stage);
    EXPECT_EQ(device_->SetTexture(s, texture), D3D_OK);
    EXPECT_EQ(device_->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(device_->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(device_->SetSamplerState(s, D3DSAMP_ADDRESSU, address), D3D_OK);
    EXPECT_EQ(device_->SetSamplerState(s, D3DSAMP_ADDRESSV, address), D3D_OK);
  }

  // One draw of `program` into `targets` (render targets 0 up, one size).
  void draw(std::string_view program, std::initializer_list<IDirect3DTexture9*> targets) {
    draw(program, std::span<IDirect3DTexture9* const>(targets.begin(), targets.size()));
  }
  void draw(std::string_view program, std::span<IDirect3DTexture9* const> targets) {
    const sw::PixelProgram* pixel = sw::findPixelProgram(program);
    ASSERT_NE(pixel, nullptr) << program;
    EXPECT_EQ(device_->SetPixelShader(pixel), D3D_OK);
    EXPECT_EQ(device_->SetVertexShader(sw::findVertexProgram("common")), D3D_OK);
    DWORD index = 0;
    for (IDirect3DTexture9* texture : targets) {
      test::Ref<IDirect3DSurface9> surface;
      ASSERT_EQ(texture->GetSurfaceLevel(0, surface.out()), D3D_OK);
      EXPECT_EQ(device_->SetRenderTarget(index++, surface.get()), D3D_OK);
    }
    for (; index < sw::kMaxRenderTargets; ++index) EXPECT_EQ(device_->SetRenderTarget(index, nullptr), D3D_OK);
    EXPECT_EQ(device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    EXPECT_EQ(device_->SetStreamSource(0, quad_.get(), 0, 20), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
  }

 private:
  test::Ref<IDirect3DDevice9> device_;
  test::Ref<IDirect3DVertexBuffer9> quad_;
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
