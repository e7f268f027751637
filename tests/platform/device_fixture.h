// Helpers shared by the device tests: owning pointers, a device with a
// full-screen quad bound, target creation and readback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9.h"
#include "platform/program.h"
#include "platform/software_device.h"
#include "platform/test_hooks.h"

namespace sw::testing {

// Holds one reference and releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds: there is no AddRef, so the caller must not
  // release that reference itself.
  explicit Ref(T* object) : object_(object) {}
  // Empties the other pointer, so one reference is never released by two destructors.
  Ref(Ref&& other) noexcept : object_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    // Without this check a self-move would release the object and leave the pointer null.
    if (this != &other) {
      reset();
      object_ = other.release();
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (object_) object_->Release();
    object_ = nullptr;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  // For calls that return an object through a pointer argument. The old reference is dropped
  // first, or it would leak when overwritten; if the call then writes nothing, the pointer stays
  // null.
  T** out() {
    reset();
    return &object_;
  }
  // Hands the reference to the caller without releasing it, unlike reset().
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  T* object_ = nullptr;
};

// Position and texture coordinate handed on unchanged.
inline void passThrough(const float*, const float* input, Vertex& output) {
  // Reads five floats in the order of QuadVertex: x, y, z, u, v. The w of 1 leaves the position
  // unchanged by the perspective division.
  output = {input[0], input[1], input[2], 1.0, input[3], input[4]};
}
inline constexpr VertexProgram kPassThrough{"pass_through", passThrough};

struct QuadVertex {
  float x, y, z, u, v;
};
// In strip order: top left, top right, bottom left, bottom right. Two triangles cover the target,
// and v runs downward, from 0 at y = 1 to 1 at y = -1.
inline constexpr QuadVertex kFullScreenQuad[4] = {
    {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the device is made, so a fault still armed from elsewhere cannot reach this
    // test's calls.
    test::clearFaults();
    device.reset();
    *device.out() = createSoftwareDevice({1, test::ProgramPath::Fast});
    ASSERT_NE(device.get(), nullptr);
  }

  // Gives up the fixture's own references before counting what is alive. Pointers local to a test
  // body are gone by then, but members of a derived fixture are not: it must reset them before
  // calling this.
  void TearDown() override {
    test::clearFaults();
    quad.reset();
    device.reset();
    const test::LiveObjects live = test::liveObjects();
    EXPECT_EQ(live.objects, 0);
    EXPECT_EQ(live.references, 0);
    EXPECT_EQ(live.services, 0);
  }

  Ref<IDirect3DTexture9> texture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool) {
    Ref<IDirect3DTexture9> made;
    // A non-void function cannot use ASSERT, so after a failed creation the caller goes on with an
    // empty pointer.
    EXPECT_EQ(device->CreateTexture(width, height, 1, usage, format, pool, made.out(), nullptr), D3D_OK);
    return made;
  }
  Ref<IDirect3DTexture9> target(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    return texture(width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  }
  Ref<IDirect3DTexture9> staging(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    return texture(width, height, format, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM);
  }

  // A vertex buffer holding `vertices`, bound as stream 0 with the quad's format.
  void bindVertices(const QuadVertex* vertices, UINT count) {
    // Replaces any earlier buffer. The format means three position floats and two texture
    // coordinates, 20 bytes, which must stay equal to sizeof(QuadVertex); the quad's four vertices
    // take 80.
    ASSERT_EQ(device->CreateVertexBuffer(count * sizeof(QuadVertex), D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_TEX1,
                                         D3DPOOL_DEFAULT, quad.out(), nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(quad->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(data, vertices, count * sizeof(QuadVertex));
    ASSERT_EQ(quad->Unlock(), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, quad.get(), 0, sizeof(QuadVertex)), D3D_OK);
  }
  void bindQuad() { bindVertices(kFullScreenQuad, 4); }

  // The local surface reference ends with this call; the device keeps its own for as long as the
  // target is bound. A failed ASSERT leaves only this helper, not the test that called it.
  void bindTarget(DWORD index, IDirect3DTexture9* texture) {
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(texture->GetSurfaceLevel(0, surface.out()), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(index, surface.get()), D3D_OK);
  }

  // Runs `program` over the bound stream in one scene.
  HRESULT draw(const PixelProgram& program, D3DPRIMITIVETYPE type = D3DPT_TRIANGLESTRIP, UINT primitives = 2) {
    device->SetVertexShader(&kPassThrough);
    device->SetPixelShader(&program);
    // Expectations rather than assertions, so the scene is closed even when the draw fails and the
    // caller can check the returned code.
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    const HRESULT result = device->DrawPrimitive(type, 0, primitives);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    return result;
  }

  // The texels of a render target, rows packed without padding.
  std::vector<std::uint8_t> readBack(IDirect3DTexture9* renderTarget) {
    D3DSURFACE_DESC desc{};
    renderTarget->GetLevelDesc(0, &desc);
    // GetRenderTargetData needs a system memory destination of the same size and format.
    Ref<IDirect3DTexture9> copy = staging(desc.Width, desc.Height, desc.Format);
    Ref<IDirect3DSurface9> from, to;
    renderTarget->GetSurfaceLevel(0, from.out());
    copy->GetSurfaceLevel(0, to.out());
    EXPECT_EQ(device->GetRenderTargetData(from.get(), to.get()), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(to->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const std::size_t rowBytes = std::size_t{desc.Width} * bytesPerTexel(desc.Format);
    std::vector<std::uint8_t> texels(rowBytes * desc.Height);
    // Copies row by row because the pitch may exceed the bytes a row uses; a row of 4 texels of 4
    // bytes uses 16.
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(texels.data() + y * rowBytes, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, rowBytes);
    to->UnlockRect();
    return texels;
  }

  // Fills a device texture through a staging copy; `texels` rows are packed.
  void upload(IDirect3DTexture9* destination, const std::vector<std::uint8_t>& texels) {
    D3DSURFACE_DESC desc{};
    destination->GetLevelDesc(0, &desc);
    Ref<IDirect3DTexture9> source = staging(desc.Width, desc.Height, desc.Format);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(source->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const std::size_t rowBytes = std::size_t{desc.Width} * bytesPerTexel(desc.Format);
    // Checked before the copy, which would otherwise read past the end of a short vector. A 4 x 4
    // target of four-byte texels needs 64 bytes.
    ASSERT_EQ(texels.size(), rowBytes * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, texels.data() + y * rowBytes, rowBytes);
    source->UnlockRect(0);
    ASSERT_EQ(device->UpdateTexture(source.get(), destination), D3D_OK);
  }

  Ref<IDirect3DDevice9> device;
  Ref<IDirect3DVertexBuffer9> quad;
};

} // namespace sw::testing
