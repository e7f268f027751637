// Injected faults: which call fails, how it reports, and that it changes
// nothing.
#include <gtest/gtest.h>

#include <functional>

#include "platform/device_service.h"
#include "tests/platform/device_fixture.h"

namespace sw::testing {
namespace {

// Turns covered texels to 255 in every byte, so a draw that ran in spite of its fault would show
// over the sevens FailedCallsChangeNothing uploads.
bool opaque(const DrawContext&, const Fragment&, FragmentOutput& out) {
  out.color[0] = {1, 1, 1, 1};
  return true;
}
constexpr PixelProgram kOpaque{"opaque", nullptr, opaque, nullptr};

class Faults : public DeviceTest {
 protected:
  // The base makes the device, so it goes first. The rest is everything a draw needs, which leaves
  // the injected fault as the only reason for a call to fail.
  void SetUp() override {
    DeviceTest::SetUp();
    bindQuad();
    rt = target(4, 4);
    host = staging(4, 4);
    rt->GetSurfaceLevel(0, rtSurface.out());
    host->GetSurfaceLevel(0, hostSurface.out());
    device->SetRenderTarget(0, rtSurface.get());
    device->SetVertexShader(&kPassThrough);
    device->SetPixelShader(&kOpaque);
  }
  // These members live as long as the fixture object, so they must be released before the base
  // counts live objects and references.
  void TearDown() override {
    hostSurface.reset();
    rtSurface.reset();
    host.reset();
    rt.reset();
    DeviceTest::TearDown();
  }

  // Returns the draw's result alone. The scene is closed even after a failed draw, so the next
  // call can begin one again.
  HRESULT drawInScene() {
    device->BeginScene();
    const HRESULT result = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();
    return result;
  }

  Ref<IDirect3DTexture9> rt, host;
  Ref<IDirect3DSurface9> rtSurface, hostSurface;
};

TEST_F(Faults, NthCallAndAllCallsFailUntilDisarmed) {
  using test::Op;
  // Each entry makes exactly one call of its operation per run and undoes a success, since the
  // loop runs it six times in a row and checks the count.
  const struct {
    Op op;
    const char* name;
    std::function<HRESULT()> call;
    HRESULT failure;
  } cases[] = {
      {Op::CreateTexture, "CreateTexture",
       [&] {
         // Released when the lambda returns, so repeated runs leave no textures behind.
         Ref<IDirect3DTexture9> made;
         return device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, made.out(), nullptr);
       },
       D3DERR_OUTOFVIDEOMEMORY},
      {Op::CreateVertexBuffer, "CreateVertexBuffer",
       [&] {
         Ref<IDirect3DVertexBuffer9> made;
         return device->CreateVertexBuffer(80, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, made.out(), nullptr);
       },
       D3DERR_OUTOFVIDEOMEMORY},
      {Op::VertexBufferLock, "VertexBufferLock",
       [&] {
         void* data = nullptr;
         const HRESULT result = quad->Lock(0, 0, &data, 0);
         // A failed lock holds nothing, so only a successful one is undone; left locked, the
         // buffer could not be used for drawing by a later case.
         if (SUCCEEDED(result)) quad->Unlock();
         return result;
       },
       D3DERR_INVALIDCALL},
      {Op::BeginScene, "BeginScene",
       [&] {
         const HRESULT result = device->BeginScene();
         if (SUCCEEDED(result)) device->EndScene();
         return result;
       },
       D3DERR_INVALIDCALL},
      {Op::EndScene, "EndScene",
       [&] {
         device->BeginScene(); // fails harmlessly while a failed EndScene left the scene open
         return device->EndScene();
       },
       D3DERR_INVALIDCALL},
      {Op::SetRenderTarget, "SetRenderTarget", [&] { return device->SetRenderTarget(0, rtSurface.get()); },
       D3DERR_INVALIDCALL},
      {Op::DrawPrimitive, "DrawPrimitive", [&] { return drawInScene(); }, D3DERR_INVALIDCALL},
      {Op::UpdateTexture, "UpdateTexture", [&] { return device->UpdateTexture(host.get(), rt.get()); },
       D3DERR_INVALIDCALL},
      {Op::GetRenderTargetData, "GetRenderTargetData",
       [&] { return device->GetRenderTargetData(rtSurface.get(), hostSurface.get()); }, D3DERR_INVALIDCALL},
      {Op::LockRect, "texture LockRect",
       [&] {
         D3DLOCKED_RECT locked{};
         const HRESULT result = host->LockRect(0, &locked, nullptr, 0);
         if (SUCCEEDED(result)) host->UnlockRect(0);
         return result;
       },
       D3DERR_INVALIDCALL},
      {Op::LockRect, "surface LockRect",
       [&] {
         D3DLOCKED_RECT locked{};
         const HRESULT result = hostSurface->LockRect(&locked, nullptr, 0);
         if (SUCCEEDED(result)) hostSurface->UnlockRect();
         return result;
       },
       D3DERR_INVALIDCALL},
      {Op::ServiceBegin, "ServiceBegin",
       [&] {
         ServiceHandle handle = 0;
         IDirect3DDevice9* lent = nullptr;
         const HRESULT result = d3dServiceBegin(0, &handle, &lent);
         // The lent device is a reference of its own; kept, it would show up in the count that
         // TearDown makes.
         if (lent) lent->Release();
         d3dServiceEnd(handle);
         // Folds every failure code into one, because the table compares with a single value; a
         // success is passed on as it is.
         return FAILED(result) ? D3DERR_NOTAVAILABLE : result;
       },
       D3DERR_NOTAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the call counts back to zero as well, so the counts below take in this case's calls
    // alone, without those of the set-up or of an earlier case with the same operation.
    test::clearFaults();
    // The second call from here fails: the first passes, and the third passes again because the
    // fault is spent.
    test::failNthCall(c.op, 2);
    EXPECT_EQ(c.call(), D3D_OK);
    EXPECT_EQ(c.call(), c.failure);
    EXPECT_EQ(c.call(), D3D_OK) << "a fault fires once";
    EXPECT_EQ(test::callCount(c.op), 3);

    test::failAllCalls(c.op);
    EXPECT_EQ(c.call(), c.failure);
    EXPECT_EQ(c.call(), c.failure);
    // Zero disarms the operation without touching its count.
    test::failNthCall(c.op, 0);
    EXPECT_EQ(c.call(), D3D_OK);
    // Failed calls count too, and arming or disarming does not restart the count: 3 before, 2
    // failed and 1 after disarming make 6.
    EXPECT_EQ(test::callCount(c.op), 6);
  }
  test::clearFaults();
  EXPECT_EQ(test::callCount(test::Op::DrawPrimitive), 0);
}

TEST_F(Faults, FailedCallsChangeNothing) {
  using test::Op;
  // A target with known contents, and a failed draw over it.
  upload(rt.get(), std::vector<std::uint8_t>(64, 7));
  // The number counts from the moment of arming, so 1 means the very next call. That matters for
  // UpdateTexture below, which upload() has already called once.
  test::failNthCall(Op::DrawPrimitive, 1);
  EXPECT_EQ(drawInScene(), D3DERR_INVALIDCALL);
  // 4 x 4 texels of 4 bytes are 64 bytes; a draw that had run would have left 255 in them.
  EXPECT_EQ(readBack(rt.get()), std::vector<std::uint8_t>(64, 7));

  test::failNthCall(Op::UpdateTexture, 1);
  EXPECT_EQ(device->UpdateTexture(host.get(), rt.get()), D3DERR_INVALIDCALL);
  EXPECT_EQ(readBack(rt.get()), std::vector<std::uint8_t>(64, 7)) << "the zeroed host texture was not copied";

  // Taken right before the failing call, so an object made and then not handed out would raise the
  // count.
  const long objects = test::liveObjects().objects;
  test::failNthCall(Op::CreateTexture, 1);
  Ref<IDirect3DTexture9> made;
  EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, made.out(), nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(made.get(), nullptr);
  EXPECT_EQ(test::liveObjects().objects, objects);

  Ref<IDirect3DTexture9> other = target(4, 4);
  Ref<IDirect3DSurface9> otherSurface, bound;
  other->GetSurfaceLevel(0, otherSurface.out());
  test::failNthCall(Op::SetRenderTarget, 1);
  EXPECT_EQ(device->SetRenderTarget(0, otherSurface.get()), D3DERR_INVALIDCALL);
  // Asks the device which target is bound; it must still be the very surface that the set-up
  // bound, not the refused one.
  device->GetRenderTarget(0, bound.out());
  EXPECT_EQ(bound.get(), rtSurface.get());

  test::failNthCall(Op::LockRect, 1);
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(host->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  // The structure started zeroed, so a null pointer shows that the failed lock gave out no memory.
  EXPECT_EQ(locked.pBits, nullptr);
  EXPECT_EQ(host->UnlockRect(0), D3DERR_INVALIDCALL) << "no lock is held";

  test::failNthCall(Op::BeginScene, 1);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL) << "no scene began";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // A failed EndScene must leave the scene open: BeginScene is then refused, and the last EndScene
  // closes it because the fault fired only once.
  test::failNthCall(Op::EndScene, 1);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL) << "the scene is still open";
  EXPECT_EQ(device->EndScene(), D3D_OK);
}

} // namespace
} // namespace sw::testing
