// Reference counts, what holds what, and the live-object accounting.
#include <gtest/gtest.h>

#include "platform/device_service.h"
#include "tests/platform/device_fixture.h"

namespace sw::testing {
namespace {

using Lifetime = DeviceTest;

// Both numbers come from one snapshot, so they describe the same moment. The checks are EXPECTs,
// so a wrong count is reported and the test goes on.
#define EXPECT_LIVE(objects_, references_)         \
  do {                                              \
    const test::LiveObjects live = test::liveObjects(); \
    EXPECT_EQ(live.objects, objects_);              \
    EXPECT_EQ(live.references, references_);        \
  } while (false)

TEST_F(Lifetime, CountsFollowEveryReference) {
  // The device and its back buffer, bound as target 0 with the binding's reference.
  EXPECT_LIVE(2, 2);
  Ref<IDirect3DSurface9> backBuffer;
  ASSERT_EQ(device->GetRenderTarget(0, backBuffer.out()), D3D_OK);
  D3DSURFACE_DESC desc{};
  backBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Height, 64u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
  // Fetching a bound target makes no object; it only adds the caller's reference to the back
  // buffer, 2 to 3.
  EXPECT_LIVE(2, 3);

  Ref<IDirect3DTexture9> rt = target(8, 8);
  EXPECT_LIVE(3, 4);
  Ref<IDirect3DSurface9> first, second;
  ASSERT_EQ(rt->GetSurfaceLevel(0, first.out()), D3D_OK);
  ASSERT_EQ(rt->GetSurfaceLevel(0, second.out()), D3D_OK);
  EXPECT_EQ(first.get(), second.get()) << "one surface per level";
  // The first GetSurfaceLevel makes the surface object and the second only counts it again. The
  // six references are device 1, back buffer 2, texture 1 and surface 2, so the surface adds
  // nothing to the texture's own count.
  EXPECT_LIVE(4, 6);
  EXPECT_EQ(first->AddRef(), 3u);
  EXPECT_EQ(first->Release(), 2u);

  // Binding adds a reference; rebinding target 0 drops the back buffer's.
  ASSERT_EQ(device->SetRenderTarget(0, first.get()), D3D_OK);
  // The surface gains the binding's reference and the back buffer loses it, so the total stays at
  // 6 while the test's own reference keeps the back buffer alive.
  EXPECT_LIVE(4, 6);
  backBuffer.reset();
  EXPECT_LIVE(3, 5); // the back buffer went with its last reference

  ASSERT_EQ(device->SetTexture(3, rt.get()), D3D_OK);
  ASSERT_EQ(device->SetTexture(3, rt.get()), D3D_OK) << "rebinding the same texture";
  Ref<IDirect3DTexture9> bound;
  ASSERT_EQ(device->GetTexture(3, bound.out()), D3D_OK);
  EXPECT_EQ(bound.get(), rt.get());
  // The texture now counts three: rt, the stage and bound. Had the second SetTexture kept the
  // reference of the first, the total would be 8.
  EXPECT_LIVE(3, 7);
  ASSERT_EQ(device->SetTexture(3, nullptr), D3D_OK);
  // An empty texture stage is answered with D3D_OK and null, unlike an empty target slot. The 5
  // below also needs bound to have given up the reference it held before this call.
  ASSERT_EQ(device->GetTexture(3, bound.out()), D3D_OK);
  EXPECT_EQ(bound.get(), nullptr);
  EXPECT_LIVE(3, 5);
}

TEST_F(Lifetime, EmptyTargetSlotsFailAndLeaveNull) {
  // A non-null start value proves that the failing call writes null itself. The pointer is never
  // dereferenced.
  IDirect3DSurface9* surface = reinterpret_cast<IDirect3DSurface9*>(this);
  EXPECT_EQ(device->GetRenderTarget(1, &surface), D3DERR_INVALIDCALL);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(device->GetRenderTarget(4, &surface), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL) << "target 0 stays bound";
  EXPECT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
  Ref<IDirect3DTexture9> plain = texture(4, 4, D3DFMT_A8R8G8B8, 0, D3DPOOL_DEFAULT);
  Ref<IDirect3DSurface9> plainSurface;
  plain->GetSurfaceLevel(0, plainSurface.out());
  EXPECT_EQ(device->SetRenderTarget(1, plainSurface.get()), D3DERR_INVALIDCALL) << "not a render target";
  EXPECT_EQ(device->SetRenderTarget(4, plainSurface.get()), D3DERR_INVALIDCALL);
}

TEST_F(Lifetime, SurfaceKeepsItsTexelsAfterTheTexture) {
  Ref<IDirect3DTexture9> rt = target(2, 2), host = staging(2, 2);
  upload(rt.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  Ref<IDirect3DSurface9> rtSurface, hostSurface;
  rt->GetSurfaceLevel(0, rtSurface.out());
  host->GetSurfaceLevel(0, hostSurface.out());
  rt.reset();
  host.reset();
  // The test has dropped both textures, yet each surface lives on with one reference, so the texel
  // storage must not depend on the texture object.
  EXPECT_LIVE(4, 4); // device, back buffer and the two surfaces
  ASSERT_EQ(device->GetRenderTargetData(rtSurface.get(), hostSurface.get()), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(hostSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // A row of two texels takes 8 bytes but rows start 64 bytes apart, so byte 64 + 7 is the last
  // one of the second row, the sixteenth uploaded.
  EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits)[64 + 7], 16);
  hostSurface->UnlockRect();
}

TEST_F(Lifetime, ResourcesOutliveTheDevice) {
  bindQuad();
  Ref<IDirect3DTexture9> rt = target(4, 4), dynamic = texture(4, 4, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC,
                                                                D3DPOOL_DEFAULT);
  bindTarget(0, rt.get());
  ASSERT_EQ(device->SetTexture(0, dynamic.get()), D3D_OK);
  device.reset(); // drops every binding, the stream included
  // What remains is quad, rt and dynamic with one reference each. The surface that was bound as
  // target 0 went with its binding.
  EXPECT_LIVE(3, 3);
  D3DLOCKED_RECT locked{};
  // Locking must work from the resource's own state, since there is no device left to ask.
  ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, 0), D3D_OK);
  static_cast<std::uint8_t*>(locked.pBits)[0] = 1;
  EXPECT_EQ(dynamic->UnlockRect(0), D3D_OK);
  void* data = nullptr;
  ASSERT_EQ(quad->Lock(0, 0, &data, 0), D3D_OK);
  quad->Unlock();
  rt.reset();
  dynamic.reset();
  quad.reset();
  EXPECT_LIVE(0, 0);
}

TEST_F(Lifetime, ResourcesOfAnotherDeviceAreRefused) {
  Ref<IDirect3DDevice9> other(createSoftwareDevice({1, test::ProgramPath::Fast}));
  Ref<IDirect3DTexture9> foreign, foreignHost;
  ASSERT_EQ(other->CreateTexture(2, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, foreign.out(),
                                 nullptr),
            D3D_OK);
  ASSERT_EQ(other->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, foreignHost.out(), nullptr),
            D3D_OK);
  Ref<IDirect3DSurface9> foreignSurface;
  foreign->GetSurfaceLevel(0, foreignSurface.out());
  // The foreign resources match in size, format, usage and pool what these calls accept from the
  // device's own, so only their owner can be the reason for refusal.
  Ref<IDirect3DTexture9> own = target(2, 2);
  EXPECT_EQ(device->SetTexture(0, foreign.get()), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(0, foreignSurface.get()), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateTexture(foreignHost.get(), own.get()), D3DERR_INVALIDCALL);
}

TEST_F(Lifetime, DeviceServiceLendsDevicesUnderHandles) {
  ServiceHandle handle = 0;
  IDirect3DDevice9* lent = nullptr;
  ASSERT_EQ(d3dServiceBegin(0, &handle, &lent), D3D_OK);
  EXPECT_NE(handle, 0u);
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(test::liveObjects().services, 1);
  // A result of 0 shows that the caller held the only counted reference; the service keeps none,
  // and its handle still has to be ended afterwards.
  EXPECT_EQ(lent->Release(), 0u);
  EXPECT_EQ(d3dServiceEnd(handle), D3D_OK);
  EXPECT_EQ(d3dServiceEnd(handle), D3DERR_INVALIDCALL) << "already ended";
  EXPECT_EQ(d3dServiceEnd(0), D3DERR_INVALIDCALL);
  EXPECT_EQ(test::liveObjects().services, 0);

  // A service that cannot lend a device still starts and must be ended.
  test::failNthCall(test::Op::ServiceBegin, 1);
  lent = reinterpret_cast<IDirect3DDevice9*>(&handle);
  EXPECT_TRUE(FAILED(d3dServiceBegin(0, &handle, &lent)));
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(lent, nullptr);
  // The failed call still counts as a running service, so a caller that returns early on the error
  // without ending the handle would leave it behind.
  EXPECT_EQ(test::liveObjects().services, 1);
  EXPECT_EQ(d3dServiceEnd(handle), D3D_OK);
}

} // namespace
} // namespace sw::testing
