// Device, texture and texel helpers for tests: owned references, textures
// read back to the host and filled from it the way the converter does it
// (render targets through a system-memory texture).
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/d3d9.h"
#include "platform/program.h"
#include "platform/test_hooks.h"

namespace test {

// One owned reference to a platform object, released on destruction.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {}
  ~Ref() { reset(); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** out() {
    reset();
    return &object_;
  }
  void reset(T* object = nullptr) {
    if (object_ != nullptr) object_->Release();
    object_ = object;
  }

 private:
  T* object_ = nullptr;
};

// A software device with one reference.
Ref<IDirect3DDevice9> makeDevice(const sw::test::DeviceOptions& options = {});

// A one-level texture; a failed creation fails the test and returns null.
// The default is a render target, as the converter's stage textures are.
Ref<IDirect3DTexture9> makeTexture(IDirect3DDevice9* device, int width, int height, D3DFORMAT format,
                                   DWORD usage = D3DUSAGE_RENDERTARGET, D3DPOOL pool = D3DPOOL_DEFAULT);

using Bgra = std::array<std::uint8_t, 4>; // A8R8G8B8 bytes in memory order

// Level 0 of a texture on the host, rows packed without gaps.
struct TexelImage {
  TexelImage() = default;
  TexelImage(int width, int height, D3DFORMAT format);

  int width = 0;
  int height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::vector<std::uint8_t> bytes;

  int texelBytes() const { return sw::bytesPerTexel(format); }
  std::uint8_t* texel(int x, int y) { return bytes.data() + (static_cast<std::size_t>(y) * width + x) * texelBytes(); }
  const std::uint8_t* texel(int x, int y) const {
    return bytes.data() + (static_cast<std::size_t>(y) * width + x) * texelBytes();
  }

  // D3DFMT_A8R8G8B8 texels: blue, green, red, alpha bytes.
  Bgra byteTexel(int x, int y) const;
  void setByteTexel(int x, int y, Bgra value);

  // D3DFMT_A16B16G16R16F texels: channels 1 to 4 (red, green, blue, alpha).
  std::array<std::uint16_t, 4> halfTexel(int x, int y) const;
  void setHalfTexel(int x, int y, std::array<std::uint16_t, 4> halves);
  sw::float4 floatTexel(int x, int y) const;          // each half widened
  void setFloatTexel(int x, int y, sw::float4 value); // each value stored as a half

  // Every byte from a reproducible pseudo-random sequence; for F16 images
  // every channel a random value in [low, high), stored as a half.
  void fillRandom(std::uint32_t seed, float low = 0.0f, float high = 1.0f);

  bool operator==(const TexelImage&) const = default;
};

// `image` (D3DFMT_A8R8G8B8) with every alpha byte 255, as the passes that
// write opaque colours leave it.
TexelImage withOpaqueAlpha(TexelImage image);

// Level 0 of `texture`: a render target is copied out through a fresh
// system-memory texture with GetRenderTargetData, a system-memory texture is
// locked and read. A failing platform call fails the test.
TexelImage readTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture);

// Replaces level 0 of `texture` with `image` (same size and format): a
// render target through a fresh system-memory texture and UpdateTexture, a
// system-memory texture by locking it. A failing platform call fails the test.
void writeTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture, const TexelImage& image);

// Size and format of level 0.
D3DSURFACE_DESC levelDesc(IDirect3DTexture9* texture);

} // namespace test
