// Creation limits, locks, pitch and the transfers between host and device
// memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/platform/device_fixture.h"

namespace sw::testing {
namespace {

using Resources = DeviceTest;

// Each row of the table is one call with its expected result. Accepted calls must describe
// themselves exactly as asked, and refused ones must hand back null and leave no object behind.
TEST_F(Resources, CreateTextureChecksItsArguments) {
  // The conversion wraps -5 to 4294967291, so the device sees an oversized height and no sign.
  const auto negative = static_cast<UINT>(-5); // a negative int height arrives huge
  // Only the address of this variable matters: it makes a non-null shared argument, and further
  // down a non-null start value for the result pointer.
  HANDLE handle = nullptr;
  const struct {
    UINT width, height, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    HANDLE* shared;
    HRESULT result;
    const char* why;
  } cases[] = {
      {1, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3D_OK, "smallest target"},
      {kMaxTextureSize, 1, 1, 0, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT, nullptr, D3D_OK, "widest"},
      {1, kMaxTextureSize, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, nullptr, D3D_OK, "tallest"},
      {4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, nullptr, D3D_OK, "plain host texture"},
      {kMaxTextureSize + 1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "too wide"},
      {1, kMaxTextureSize + 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "too tall"},
      {0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "zero width"},
      {4, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "zero height"},
      {64, negative, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL,
       "negative height"},
      {4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "a full mip chain"},
      {4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "two levels"},
      {4, 4, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "unknown format"},
      {4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, nullptr, D3DERR_INVALIDCALL,
       "target in host memory"},
      {4, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr,
       D3DERR_INVALIDCALL, "dynamic target"},
      {4, 4, 1, 0x8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, nullptr, D3DERR_INVALIDCALL, "unknown usage"},
      {4, 4, 1, 0, D3DFMT_A8R8G8B8, static_cast<D3DPOOL>(1), nullptr, D3DERR_INVALIDCALL, "unknown pool"},
      {4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &handle, D3DERR_INVALIDCALL, "shared handle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The count is taken anew in each round, so the comparison does not depend on how many objects
    // the fixture holds.
    const test::LiveObjects before = test::liveObjects();
    IDirect3DTexture9* made = reinterpret_cast<IDirect3DTexture9*>(&handle); // must be overwritten
    EXPECT_EQ(device->CreateTexture(c.width, c.height, c.levels, c.usage, c.format, c.pool, &made, c.shared),
              c.result);
    if (c.result == D3D_OK) {
      // This has to be an ASSERT, because the lines below call through the pointer.
      ASSERT_NE(made, nullptr);
      D3DSURFACE_DESC desc{};
      ASSERT_EQ(made->GetLevelDesc(0, &desc), D3D_OK);
      EXPECT_EQ(desc.Width, c.width);
      EXPECT_EQ(desc.Height, c.height);
      EXPECT_EQ(desc.Format, c.format);
      EXPECT_EQ(desc.Usage, c.usage);
      EXPECT_EQ(desc.Pool, c.pool);
      EXPECT_EQ(made->GetLevelCount(), 1u);
      // made is a raw pointer that owns a reference, so it must be released by hand.
      made->Release();
    } else {
      EXPECT_EQ(made, nullptr);
      // A refused creation must not leave a half-built texture in the accounting.
      EXPECT_EQ(test::liveObjects().objects, before.objects);
    }
  }
}

// The pitch is the row's byte length rounded up to a multiple of 64: 17 texels of 4 bytes make 68,
// which becomes 128.
TEST_F(Resources, NewTexelsAreZeroAndRowsAre64ByteAligned) {
  const struct {
    UINT width;
    D3DFORMAT format;
    int pitch;
  } cases[] = {{5, D3DFMT_A8R8G8B8, 64},    // 20 bytes
               {16, D3DFMT_A8R8G8B8, 64},   // exactly 64
               {17, D3DFMT_A8R8G8B8, 128},  // 68 bytes
               {9, D3DFMT_A16B16G16R16F, 128}}; // 72 bytes
  for (const auto& c : cases) {
    Ref<IDirect3DTexture9> host = staging(c.width, 3, c.format);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(host->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(locked.Pitch, c.pitch) << c.width;
    // An aligned first row together with a pitch that is a multiple of 64 puts the start of each
    // later row on a 64-byte boundary too.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(locked.pBits) % 64, 0u);
    const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
    // The loop covers the padding as well as the texels: at width 5 it reads 3 * 64 = 192 bytes,
    // of which 60 are texels.
    for (int i = 0; i < locked.Pitch * 3; ++i) ASSERT_EQ(bytes[i], 0) << i;
    host->UnlockRect(0);
  }
}

// Host memory can be locked with or without the dynamic usage, device memory only with it. The
// texture and its surface must give the same answer.
TEST_F(Resources, LocksFollowPoolAndUsage) {
  const struct {
    DWORD usage;
    D3DPOOL pool;
    bool lockable;
  } cases[] = {{D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true},
               {0, D3DPOOL_SYSTEMMEM, true},
               {D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true},
               {0, D3DPOOL_DEFAULT, false},
               {D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false}};
  for (const auto& c : cases) {
    Ref<IDirect3DTexture9> made = texture(4, 4, D3DFMT_A8R8G8B8, c.usage, c.pool);
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(made->GetSurfaceLevel(0, surface.out()), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(SUCCEEDED(made->LockRect(0, &locked, nullptr, 0)), c.lockable);
    // The lock has to be given back before the surface is tried, since a level takes one lock at a
    // time whichever object asks for it.
    if (c.lockable) made->UnlockRect(0);
    EXPECT_EQ(SUCCEEDED(surface->LockRect(&locked, nullptr, 0)), c.lockable);
    if (c.lockable) {
      surface->UnlockRect();
    } else {
      EXPECT_EQ(locked.pBits, nullptr);
    }
  }
}

TEST_F(Resources, LockRectChecksItsRectangleAndNesting) {
  Ref<IDirect3DTexture9> host = staging(6, 4);
  Ref<IDirect3DSurface9> surface;
  ASSERT_EQ(host->GetSurfaceLevel(0, surface.out()), D3D_OK);
  D3DLOCKED_RECT whole{}, part{};
  ASSERT_EQ(host->LockRect(0, &whole, nullptr, 0), D3D_OK);
  EXPECT_EQ(host->LockRect(0, &part, nullptr, 0), D3DERR_INVALIDCALL) << "nested";
  // The lock state belongs to the level and not to the interface used, so a lock taken through the
  // texture blocks its surface.
  EXPECT_EQ(surface->LockRect(&part, nullptr, 0), D3DERR_INVALIDCALL) << "nested through the surface";
  ASSERT_EQ(host->UnlockRect(0), D3D_OK);
  EXPECT_EQ(host->UnlockRect(0), D3DERR_INVALIDCALL) << "not locked";

  // Right and bottom are exclusive: this covers columns 2 to 4 and rows 1 and 2 of the 6 x 4
  // level.
  const RECT inside{2, 1, 5, 3};
  ASSERT_EQ(surface->LockRect(&part, &inside, 0), D3D_OK);
  // The pointer goes to the rectangle's first texel, one row of 64 bytes and two texels of 4 bytes
  // in, 72 bytes after the start. Comparing it with the address from the earlier lock also shows
  // that the storage stays in place between locks.
  EXPECT_EQ(static_cast<std::uint8_t*>(part.pBits), static_cast<std::uint8_t*>(whole.pBits) + 1 * 64 + 2 * 4);
  EXPECT_EQ(part.Pitch, 64);
  ASSERT_EQ(surface->UnlockRect(), D3D_OK);

  // On 6 x 4 these are, in order, a negative left, a right of 7, a bottom of 5, an empty width and
  // a bottom above the top. Empty rectangles are refused and not taken as the whole level.
  const RECT bad[] = {{-1, 0, 2, 2}, {0, 0, 7, 2}, {0, 0, 2, 5}, {3, 0, 3, 2}, {0, 2, 2, 1}};
  for (const RECT& rect : bad)
    EXPECT_EQ(host->LockRect(0, &part, &rect, 0), D3DERR_INVALIDCALL) << rect.left << "," << rect.top;
  EXPECT_EQ(host->LockRect(1, &part, nullptr, 0), D3DERR_INVALIDCALL) << "level 1";
  // A host texture without the dynamic usage can be locked with flags 0, so the refusal below
  // comes from the discard flag alone.
  Ref<IDirect3DTexture9> plain = texture(2, 2, D3DFMT_A8R8G8B8, 0, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(plain->LockRect(0, &part, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL) << "discard needs dynamic";
}

TEST_F(Resources, UpdateTextureCopiesHostToDeviceOnlyBetweenEqualShapes) {
  std::vector<std::uint8_t> texels(5 * 3 * 4);
  // The 60 values all differ and none is 0, since 7 is odd and i * 7 + 1 does not reach a multiple
  // of 256 in this range. A shifted row, a swapped channel or a copy from a zeroed texture would
  // therefore show.
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i * 7 + 1);
  Ref<IDirect3DTexture9> device5x3 = target(5, 3);
  upload(device5x3.get(), texels);
  // The vector is packed at 20 bytes a row while the texture's rows lie 64 bytes apart, so the
  // round trip also checks that the padding is skipped both ways.
  EXPECT_EQ(readBack(device5x3.get()), texels);

  Ref<IDirect3DTexture9> host = staging(5, 3), otherHost = staging(5, 3);
  Ref<IDirect3DTexture9> wide = target(6, 3), half = target(5, 3, D3DFMT_A16B16G16R16F);
  // The first three refusals each change one thing from a valid pair: the width, the format, then
  // the pool of the destination.
  EXPECT_EQ(device->UpdateTexture(host.get(), wide.get()), D3DERR_INVALIDCALL) << "size";
  EXPECT_EQ(device->UpdateTexture(host.get(), half.get()), D3DERR_INVALIDCALL) << "format";
  EXPECT_EQ(device->UpdateTexture(host.get(), otherHost.get()), D3DERR_INVALIDCALL) << "host destination";
  EXPECT_EQ(device->UpdateTexture(device5x3.get(), host.get()), D3DERR_INVALIDCALL) << "device source";
  EXPECT_EQ(device->UpdateTexture(nullptr, device5x3.get()), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(host->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // The shapes and pools of this pair are valid, so the open lock on the source is the only reason
  // to refuse.
  EXPECT_EQ(device->UpdateTexture(host.get(), device5x3.get()), D3DERR_INVALIDCALL) << "source locked";
  host->UnlockRect(0);
  // The host textures were never written and hold zeros, so a copy made in spite of the error
  // would have wiped these texels.
  EXPECT_EQ(readBack(device5x3.get()), texels) << "failed copies leave the destination";
}

TEST_F(Resources, GetRenderTargetDataCopiesATargetIntoHostMemory) {
  Ref<IDirect3DTexture9> rt = target(3, 2), host = staging(3, 2), small = staging(2, 2);
  Ref<IDirect3DTexture9> plain = texture(3, 2, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
  Ref<IDirect3DSurface9> rtSurface, hostSurface, smallSurface, plainSurface;
  rt->GetSurfaceLevel(0, rtSurface.out());
  host->GetSurfaceLevel(0, hostSurface.out());
  small->GetSurfaceLevel(0, smallSurface.out());
  plain->GetSurfaceLevel(0, plainSurface.out());
  // This pair sets the baseline. The calls after it swap in one unsuitable surface at a time, and
  // the last repeats the same pair while the destination is locked.
  EXPECT_EQ(device->GetRenderTargetData(rtSurface.get(), hostSurface.get()), D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(rtSurface.get(), smallSurface.get()), D3DERR_INVALIDCALL) << "size";
  EXPECT_EQ(device->GetRenderTargetData(plainSurface.get(), hostSurface.get()), D3DERR_INVALIDCALL)
      << "source not a target";
  EXPECT_EQ(device->GetRenderTargetData(rtSurface.get(), plainSurface.get()), D3DERR_INVALIDCALL)
      << "destination not in host memory";
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(hostSurface->LockRect(&locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(rtSurface.get(), hostSurface.get()), D3DERR_INVALIDCALL)
      << "destination locked";
  hostSurface->UnlockRect();
}

TEST_F(Resources, VertexBufferLengthAndLockRanges) {
  Ref<IDirect3DVertexBuffer9> buffer;
  EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, buffer.out(), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(buffer.get(), nullptr);
  EXPECT_EQ(device->CreateVertexBuffer(kMaxVertexBufferSize + 1, 0, 0, D3DPOOL_DEFAULT, buffer.out(), nullptr),
            D3DERR_INVALIDCALL);
  ASSERT_EQ(device->CreateVertexBuffer(kMaxVertexBufferSize, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, buffer.out(),
                                       nullptr),
            D3D_OK);
  // From here on the buffer is 100 bytes long; the large one gave way to it when buffer was filled
  // again.
  ASSERT_EQ(device->CreateVertexBuffer(100, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, buffer.out(), nullptr), D3D_OK);

  void* whole = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &whole, D3DLOCK_DISCARD), D3D_OK);
  // New contents are zero even when the first lock asks to discard.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(whole)[i], 0);
  static_cast<std::uint8_t*>(whole)[60] = 42;
  void* nested = nullptr;
  // A second lock is refused while one is open, even for a range of only 4 bytes.
  EXPECT_EQ(buffer->Lock(0, 4, &nested, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);

  void* part = nullptr;
  // The range ends exactly at the buffer's end, 60 + 40 = 100, which is still allowed. It must
  // show the byte written at 60 through the earlier lock.
  ASSERT_EQ(buffer->Lock(60, 40, &part, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(part, static_cast<std::uint8_t*>(whole) + 60);
  EXPECT_EQ(*static_cast<std::uint8_t*>(part), 42);
  buffer->Unlock();
  ASSERT_EQ(buffer->Lock(60, 0, &part, 0), D3D_OK) << "size 0: to the end";
  buffer->Unlock();
  // 60 + 41 passes the end by one byte, and an offset of 100 is outside even with size 0. In the
  // last case offset plus size wraps to 0 in 32 bits, so a check on the plain sum would let it
  // through; the size has to be compared with what is left after the offset.
  const struct {
    UINT offset, size;
  } outside[] = {{60, 41}, {100, 0}, {100, 1}, {0, 101}, {1, 0xFFFFFFFFu}};
  for (const auto& range : outside) {
    EXPECT_EQ(buffer->Lock(range.offset, range.size, &part, 0), D3DERR_INVALIDCALL) << range.offset;
    // part still holds the address from the last good lock when the loop begins, so this shows
    // that a refused lock clears it.
    EXPECT_EQ(part, nullptr);
  }
}

} // namespace
} // namespace sw::testing
