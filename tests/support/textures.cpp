/*
 * Moves texel data between Direct3D 9 textures and packed host images for tests, and reads and
 * writes single texels of such an image. A transfer first asks the texture for its description;
 * the pool found there decides between locking the texture itself and going through a staging
 * texture of the same size and format. Both routes end in one row loop that bridges the locked
 * pitch and the packed rows. Failed calls are recorded as non-fatal test failures and the code
 * carries on, so callers must still expect a null reference or a zeroed image.
 */
#include "tests/support/textures.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "platform/software_device.h"

namespace test {

Ref<IDirect3DDevice9> makeDevice(const sw::test::DeviceOptions& options) {
  Ref<IDirect3DDevice9> device(sw::createSoftwareDevice(options));
  if (!device) ADD_FAILURE() << "no software device";
  return device;
}

Ref<IDirect3DTexture9> makeTexture(IDirect3DDevice9* device, int width, int height, D3DFORMAT format,
                                   DWORD usage, D3DPOOL pool) {
  Ref<IDirect3DTexture9> texture;
  const HRESULT result = device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, usage,
                                               format, pool, texture.out(), nullptr);
  if (FAILED(result)) ADD_FAILURE() << "CreateTexture " << width << " x " << height << " failed: " << result;
  return texture;
}

// The cast comes first so that the product is computed in size_t, not int. A 3 x 2 image in
// D3DFMT_A8R8G8B8 gets 3 * 2 * 4 = 24 zero bytes, and those zeros are what readTexture returns
// when a later step fails.
TexelImage::TexelImage(int width, int height, D3DFORMAT format)
    : width(width), height(height), format(format),
      bytes(static_cast<std::size_t>(width) * height * sw::bytesPerTexel(format), 0) {}

Bgra TexelImage::byteTexel(int x, int y) const {
  // Nothing checks the range: x and y must lie inside the image, and a texel must have at least 4
  // bytes.
  const std::uint8_t* p = texel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

void TexelImage::setByteTexel(int x, int y, Bgra value) { std::memcpy(texel(x, y), value.data(), 4); }

std::array<std::uint16_t, 4> TexelImage::halfTexel(int x, int y) const {
  std::array<std::uint16_t, 4> halves{};
  std::memcpy(halves.data(), texel(x, y), 8);
  return halves;
}

void TexelImage::setHalfTexel(int x, int y, std::array<std::uint16_t, 4> halves) {
  std::memcpy(texel(x, y), halves.data(), 8);
}

sw::float4 TexelImage::floatTexel(int x, int y) const {
  const auto h = halfTexel(x, y);
  return {sw::halfToFloat(h[0]), sw::halfToFloat(h[1]), sw::halfToFloat(h[2]), sw::halfToFloat(h[3])};
}

void TexelImage::setFloatTexel(int x, int y, sw::float4 value) {
  setHalfTexel(x, y, {sw::floatToHalf(value.x), sw::floatToHalf(value.y), sw::floatToHalf(value.z),
                      sw::floatToHalf(value.w)});
}

void TexelImage::fillRandom(std::uint32_t seed, float low, float high) {
  std::mt19937 generator(seed);
  if (format == D3DFMT_A16B16G16R16F) {
    std::uniform_real_distribution<float> value(low, high);
    // The braces fix the order of the four draws as x, y, z, w, so one seed fills the channels the
    // same way in each run.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        setFloatTexel(x, y, {value(generator), value(generator), value(generator), value(generator)});
    return;
  }
  // Takes the top byte of a 32-bit draw, so 0xAB123456 gives 0xAB. The bounds low and high play no
  // part here.
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator() >> 24);
}

D3DSURFACE_DESC levelDesc(IDirect3DTexture9* texture) {
  D3DSURFACE_DESC desc{};
  const HRESULT result = texture->GetLevelDesc(0, &desc);
  if (FAILED(result)) ADD_FAILURE() << "GetLevelDesc failed: " << result;
  return desc;
}

namespace {

// Locks level 0 and hands each locked row, with its packed row index, to
// `copyRow`; false when the lock fails.
template <typename CopyRow>
bool forEachLockedRow(IDirect3DTexture9* texture, DWORD flags, int height, CopyRow copyRow) {
  D3DLOCKED_RECT locked{};
  const HRESULT result = texture->LockRect(0, &locked, nullptr, flags);
  if (FAILED(result)) {
    ADD_FAILURE() << "LockRect failed: " << result;
    return false;
  }
  auto* bits = static_cast<std::uint8_t*>(locked.pBits);
  // Rows are Pitch bytes apart, which may exceed the packed row. With 12-byte rows and a pitch of
  // 16, row 2 starts at byte 32 here but at byte 24 of the image.
  for (int y = 0; y < height; ++y) copyRow(bits + static_cast<std::ptrdiff_t>(y) * locked.Pitch, y);
  texture->UnlockRect(0);
  return true;
}

void readLocked(IDirect3DTexture9* texture, TexelImage& image) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.texelBytes();
  // The result is dropped on purpose of the caller's contract: after a failed lock the image
  // simply keeps its zeros.
  forEachLockedRow(texture, D3DLOCK_READONLY, image.height, [&](const std::uint8_t* row, int y) {
    std::memcpy(image.bytes.data() + y * rowBytes, row, rowBytes);
  });
}

bool writeLocked(IDirect3DTexture9* texture, const TexelImage& image) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.texelBytes();
  return forEachLockedRow(texture, 0, image.height, [&](std::uint8_t* row, int y) {
    std::memcpy(row, image.bytes.data() + y * rowBytes, rowBytes);
  });
}

// Size and format are taken from the texture because GetRenderTargetData and UpdateTexture both
// need them to match.
Ref<IDirect3DTexture9> makeStaging(IDirect3DDevice9* device, const D3DSURFACE_DESC& desc) {
  return makeTexture(device, static_cast<int>(desc.Width), static_cast<int>(desc.Height), desc.Format,
                     D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM);
}

} // namespace

TexelImage readTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture) {
  const D3DSURFACE_DESC desc = levelDesc(texture);
  TexelImage image(static_cast<int>(desc.Width), static_cast<int>(desc.Height), desc.Format);
  if (desc.Pool == D3DPOOL_SYSTEMMEM) {
    readLocked(texture, image);
    return image;
  }
  Ref<IDirect3DTexture9> staging = makeStaging(device, desc);
  if (!staging) return image;
  Ref<IDirect3DSurface9> source;
  Ref<IDirect3DSurface9> destination;
  // GetSurfaceLevel adds a reference to each surface, which the two Ref objects release on every
  // return path.
  texture->GetSurfaceLevel(0, source.out());
  staging->GetSurfaceLevel(0, destination.out());
  const HRESULT result = device->GetRenderTargetData(source.get(), destination.get());
  if (FAILED(result)) {
    ADD_FAILURE() << "GetRenderTargetData failed: " << result;
    return image;
  }
  readLocked(staging.get(), image);
  return image;
}

void writeTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture, const TexelImage& image) {
  const D3DSURFACE_DESC desc = levelDesc(texture);
  // writeLocked takes its row length and row count from the image, so a larger image would run
  // past the locked rows.
  if (static_cast<int>(desc.Width) != image.width || static_cast<int>(desc.Height) != image.height ||
      desc.Format != image.format) {
    ADD_FAILURE() << "writeTexture: the image does not match the texture";
    return;
  }
  if (desc.Pool == D3DPOOL_SYSTEMMEM) {
    writeLocked(texture, image);
    return;
  }
  Ref<IDirect3DTexture9> staging = makeStaging(device, desc);
  // A failed lock also stops here, before unfilled staging contents could reach the texture.
  if (!staging || !writeLocked(staging.get(), image)) return;
  const HRESULT result = device->UpdateTexture(staging.get(), texture);
  if (FAILED(result)) ADD_FAILURE() << "UpdateTexture failed: " << result;
}

TexelImage withOpaqueAlpha(TexelImage image) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      Bgra texel = image.byteTexel(x, y);
      texel[3] = 255;
      image.setByteTexel(x, y, texel);
    }
  return image;
}

} // namespace test
