// A software device with the converter's effect created on it, and the
// full-screen quad bound for drawing passes.
#pragma once

#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "effect/effect_blob.h"
#include "platform/d3dx9.h"
#include "platform/test_hooks.h"
#include "tests/support/textures.h"

namespace test {

inline Ref<ID3DXEffect> createEffect(IDirect3DDevice9* device) {
  Ref<ID3DXEffect> effect;
  const HRESULT hr =
      D3DXCreateEffect(device, effectBlob, effectBlobSize, nullptr, nullptr, 0, nullptr, effect.out(), nullptr);
  EXPECT_EQ(hr, D3D_OK);
  return effect;
}

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sw::test::clearFaults();
    device = makeDevice();
    ASSERT_TRUE(device);
    effect = createEffect(device.get());
    ASSERT_TRUE(effect);
  }
  void TearDown() override { sw::test::clearFaults(); }

  // Binds the quad of four vertices (x, y, z, u, v) that covers the target.
  void bindQuad() {
    constexpr float vertices[] = {-1, 1, 0.5f, 0, 0, 1, 1, 0.5f, 1, 0, -1, -1, 0.5f, 0, 1, 1, -1, 0.5f, 1, 1};
    ASSERT_EQ(device->CreateVertexBuffer(sizeof vertices, D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_TEX1,
                                         D3DPOOL_DEFAULT, quad.out(), nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(quad->Lock(0, sizeof vertices, &data, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(data, vertices, sizeof vertices);
    ASSERT_EQ(quad->Unlock(), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, quad.get(), 0, 5 * sizeof(float)), D3D_OK);
  }

  // Binds level 0 of `texture` as render target 0.
  void bindTarget(IDirect3DTexture9* texture) {
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(texture->GetSurfaceLevel(0, surface.out()), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, surface.get()), D3D_OK);
  }

  // The device's float registers 0 .. count - 1.
  std::vector<float> deviceRegisters(int count) {
    std::vector<float> registers(count);
    EXPECT_EQ(device->GetShaderConstantF(0, registers.data(), count), D3D_OK);
    return registers;
  }

  // The texture bound on a stage, without keeping the reference GetTexture gives.
  IDirect3DTexture9* stageTexture(DWORD stage) {
    Ref<IDirect3DTexture9> texture;
    EXPECT_EQ(device->GetTexture(stage, texture.out()), D3D_OK);
    return texture.get();
  }

  DWORD samplerState(DWORD stage, D3DSAMPLERSTATETYPE type) {
    DWORD value = 0;
    EXPECT_EQ(device->GetSamplerState(stage, type, &value), D3D_OK);
    return value;
  }

  Ref<IDirect3DDevice9> device;
  Ref<IDirect3DVertexBuffer9> quad;
  Ref<ID3DXEffect> effect;
};

} // namespace test

namespace sw::test {

inline bool operator==(const LiveObjects& a, const LiveObjects& b) {
  return a.objects == b.objects && a.references == b.references && a.services == b.services;
}

inline std::ostream& operator<<(std::ostream& out, const LiveObjects& live) {
  return out << live.objects << " objects, " << live.references << " references, " << live.services << " services";
}

} // namespace sw::test
