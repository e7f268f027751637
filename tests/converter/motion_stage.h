// A converter with a small resource set, in a scene with the quad bound, for
// running the motion-analysis stages one by one; images written into its
// textures and read back (the image builders are the program tests').
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "converter/StereoConv.h"
#include "platform/test_hooks.h"
#include "tests/programs/motion_pass.h"
#include "tests/support/textures.h"

namespace motion_stage {

using motion_test::channels;
using motion_test::image;
using motion_test::packedPicture;
using test::TexelImage;
using Texel4 = std::array<float, 4>;

class MotionStage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(converter.device, nullptr);
    // The smallest frames will do: the analysis textures never change size.
    ASSERT_TRUE(converter.initResources(64, 48, 64, 48));
    ASSERT_EQ(device()->BeginScene(), D3D_OK);
    device()->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device()->SetStreamSource(0, converter.fullScreenQuad, 0, 20);
  }
  void TearDown() override {
    sw::test::clearFaults();
    device()->EndScene();
  }

  IDirect3DDevice9* device() const { return converter.device; }
  void write(IDirect3DTexture9* texture, const TexelImage& image) { test::writeTexture(device(), texture, image); }
  TexelImage read(IDirect3DTexture9* texture) { return test::readTexture(device(), texture); }

  Texel4 parameter(const char* name) {
    Texel4 values{};
    EXPECT_EQ(converter.effect->GetFloatArray(name, values.data(), 4), D3D_OK) << name;
    return values;
  }
  static Texel4 sizeOf(int width, int height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    return {w, h, 1.0f / w, 1.0f / h};
  }

  // Whether render target `index` is level 0 of `texture` (or unbound, for null).
  bool boundAt(DWORD index, IDirect3DTexture9* texture) {
    test::Ref<IDirect3DSurface9> bound;
    device()->GetRenderTarget(index, bound.out());
    if (texture == nullptr) return !bound;
    test::Ref<IDirect3DSurface9> level;
    texture->GetSurfaceLevel(0, level.out());
    return bound.get() == level.get();
  }

  StereoConv converter{0, 0, 100};
};

} // namespace motion_stage
