// The traffic counts: a draw reads each distinct bound texture once and
// writes its targets once; a level copy reads and writes one level; rows
// count without their padding.
#include <gtest/gtest.h>

#include "tests/platform/device_fixture.h"
#include "tests/platform/programs_for_tests.h"

namespace sw::testing {
namespace {

using Traffic = DeviceTest;

test::DeviceTraffic since(const test::DeviceTraffic& start) {
  const test::DeviceTraffic now = test::deviceTraffic();
  return {now.bytesRead - start.bytesRead, now.bytesWritten - start.bytesWritten};
}

TEST_F(Traffic, DrawsAndCopiesCountTheBytesTheyMove) {
  bindQuad();
  // 5 x 3 texels of 4 bytes: 60 bytes, in rows padded to 64 bytes.
  Ref<IDirect3DTexture9> small = target(5, 3);
  // 3 x 2 texels of 8 bytes: 48 bytes.
  Ref<IDirect3DTexture9> half = target(3, 2, D3DFMT_A16B16G16R16F);
  Ref<IDirect3DTexture9> rt = target(7, 3, D3DFMT_A16B16G16R16F); // 168 bytes, two of them
  Ref<IDirect3DTexture9> rt2 = target(7, 3, D3DFMT_A16B16G16R16F);
  device->SetTexture(0, small.get());
  device->SetTexture(1, half.get());
  device->SetTexture(2, small.get()); // bound twice, read once
  bindTarget(0, rt.get());
  bindTarget(1, rt2.get());
  test::DeviceTraffic start = test::deviceTraffic();
  ASSERT_EQ(draw(kMix), D3D_OK);
  test::DeviceTraffic moved = since(start);
  EXPECT_EQ(moved.bytesRead, 60 + 48);
  EXPECT_EQ(moved.bytesWritten, 2 * 168);
  device->SetRenderTarget(1, nullptr);

  Ref<IDirect3DTexture9> copy = staging(5, 3);
  Ref<IDirect3DSurface9> from, to;
  small->GetSurfaceLevel(0, from.out());
  copy->GetSurfaceLevel(0, to.out());
  // Whole-level transfers share the bytes and move none; a write to a
  // level whose bytes are shared copies them first unless it discards them.
  start = test::deviceTraffic();
  ASSERT_EQ(device->GetRenderTargetData(from.get(), to.get()), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(copy.get(), small.get()), D3D_OK);
  moved = since(start);
  EXPECT_EQ(moved.bytesRead, 0);
  EXPECT_EQ(moved.bytesWritten, 0);
  D3DLOCKED_RECT locked{};
  start = test::deviceTraffic();
  ASSERT_EQ(copy->LockRect(0, &locked, nullptr, 0), D3D_OK);
  copy->UnlockRect(0);
  moved = since(start);
  EXPECT_EQ(moved.bytesRead, 60);
  EXPECT_EQ(moved.bytesWritten, 60);
  ASSERT_EQ(device->UpdateTexture(copy.get(), small.get()), D3D_OK);
  start = test::deviceTraffic();
  ASSERT_EQ(copy->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
  copy->UnlockRect(0);
  moved = since(start);
  EXPECT_EQ(moved.bytesRead, 0);
  EXPECT_EQ(moved.bytesWritten, 0);

  // A failed draw moves nothing.
  start = test::deviceTraffic();
  test::failNthCall(test::Op::DrawPrimitive, 1);
  EXPECT_NE(draw(kMix), D3D_OK);
  moved = since(start);
  EXPECT_EQ(moved.bytesRead, 0);
  EXPECT_EQ(moved.bytesWritten, 0);
}

} // namespace
} // namespace sw::testing
