// The shared pass runner with the effect's initial halfPI and PI, which the
// gradient reads, and small builders of byte images.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "effect/parameters.h"
#include "tests/support/pass_runner.h"

namespace auxiliary {

using Targets = std::vector<IDirect3DTexture9*>;

class PassRunner : public test::PassRunner {
 public:
  PassRunner() {
    // The effect's initial values, which a draw by hand must set itself.
    setFloat(fx::reg::halfPI, 1.57079637f);
    setFloat(fx::reg::PI, 3.14159274f);
  }

  void setTexdim(int width, int height) { setSize(fx::reg::texdim, width, height); }
  void setRtdim(int width, int height) { setSize(fx::reg::rtdim, width, height); }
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
