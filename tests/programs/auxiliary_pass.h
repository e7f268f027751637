// The shared pass runner with what the auxiliary techniques need beside it:
// the effect's initial halfPI and PI, draws through either vertex stage, and
// draws of whatever programs the effect runtime has set. Also small builders
// of byte images.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "effect/parameters.h"
#include "platform/program_store.h"
#include "tests/support/pass_runner.h"

namespace auxiliary {

using Targets = std::vector<IDirect3DTexture9*>;

class PassRunner : public test::PassRunner {
 public:
  PassRunner() : quad_(test::makeQuad(device())) {
    // The effect's initial values, which a draw by hand must set itself.
    setFloat(fx::reg::halfPI, 1.57079637f);
    setFloat(fx::reg::PI, 3.14159274f);
  }

  void setTexdim(int width, int height) { setSize(fx::reg::texdim, width, height); }
  void setRtdim(int width, int height) { setSize(fx::reg::rtdim, width, height); }

  // One draw of the quad with the named programs into `targets` (render
  // targets 0, 1, ... of one size); the other target slots are unbound.
  void draw(std::string_view pixelProgram, const Targets& targets, std::string_view vertexStage = "common") {
    const sw::PixelProgram* pixel = sw::findPixelProgram(pixelProgram);
    const sw::VertexProgram* vertex = sw::findVertexProgram(vertexStage);
    ASSERT_NE(pixel, nullptr) << pixelProgram;
    ASSERT_NE(vertex, nullptr) << vertexStage;
    EXPECT_EQ(device()->SetPixelShader(pixel), D3D_OK);
    EXPECT_EQ(device()->SetVertexShader(vertex), D3D_OK);
    setTargets(targets);
    drawQuad();
  }

  void setTargets(const Targets& targets) {
    DWORD index = 0;
    for (IDirect3DTexture9* texture : targets) {
      test::Ref<IDirect3DSurface9> surface;
      ASSERT_EQ(texture->GetSurfaceLevel(0, surface.out()), D3D_OK);
      EXPECT_EQ(device()->SetRenderTarget(index++, surface.get()), D3D_OK);
    }
    for (; index < sw::kMaxRenderTargets; ++index) EXPECT_EQ(device()->SetRenderTarget(index, nullptr), D3D_OK);
  }

  // The quad with whatever programs are set, in a scene of its own.
  void drawQuad() {
    test::QuadScene scene(device(), quad_.get());
    EXPECT_EQ(device()->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  }

 private:
  test::Ref<IDirect3DVertexBuffer9> quad_;
};

// An A8R8G8B8 image from red, green, blue bytes per texel, rows top first.
struct Rgb {
  std::uint8_t r, g, b;
};

inline test::TexelImage byteImage(int width, int height, std::initializer_list<Rgb> texels, std::uint8_t alpha = 255) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  EXPECT_EQ(texels.size(), static_cast<std::size_t>(width) * height);
  int index = 0;
  for (const Rgb& texel : texels) {
    image.setByteTexel(index % width, index / width, {texel.b, texel.g, texel.r, alpha});
    ++index;
  }
  return image;
}

// Red, green, blue, alpha bytes of an A8R8G8B8 texel.
using Rgba = std::array<int, 4>;
inline Rgba rgba(const test::TexelImage& image, int x, int y) {
  const test::Bgra bytes = image.byteTexel(x, y);
  return {bytes[2], bytes[1], bytes[0], bytes[3]};
}

} // namespace auxiliary
