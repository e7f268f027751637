// Rows between host memory and surfaces: the byte rules of the 24-bit
// conversions, bottom-up and every-second-row pitches, rectangles, the
// refusals, and the split over several workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/texel_kernels.h"
#include "tests/platform/device_fixture.h"

namespace sw::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Shared helpers for the tests that need a device. They reach a surface through LockRect alone, so
// what the D3DX calls wrote or left alone is checked without using those calls.
class SurfaceLoads : public DeviceTest {
 protected:
  // This uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in
  // a function that returns one.
  Ref<IDirect3DSurface9> surfaceOf(IDirect3DTexture9* texture) {
    Ref<IDirect3DSurface9> surface;
    EXPECT_EQ(texture->GetSurfaceLevel(0, surface.out()), D3D_OK);
    return surface;
  }

  // The surface's texels, rows packed.
  Bytes texels(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The locked pitch may be larger than the row's texels, so rows are copied one by one and the
    // padding is dropped. Callers can then compare against plain width * height texels.
    const std::size_t rowBytes = std::size_t{desc.Width} * bytesPerTexel(desc.Format);
    Bytes bytes(rowBytes * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(bytes.data() + y * rowBytes, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                  rowBytes);
    surface->UnlockRect();
    return bytes;
  }

  void fill(IDirect3DSurface9* surface, std::uint8_t value) {
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    // Whole rows are filled, padding included, which takes the pitch rather than the width.
    std::memset(locked.pBits, value, static_cast<std::size_t>(locked.Pitch) * desc.Height);
    surface->UnlockRect();
  }
};

TEST_F(SurfaceLoads, BitmapRowsStoredBottomUpLoadTopDownWithOpaqueAlphaAndStoreBack) {
  // Two pixels a row, three rows, the bottom row stored first as in a bitmap.
  const Bytes bitmap = {1, 2, 3, 4, 5, 6,  // bottom
                        7, 8, 9, 10, 11, 12,
                        13, 14, 15, 16, 17, 18}; // top
  Ref<IDirect3DTexture9> staged = staging(2, 3);
  Ref<IDirect3DSurface9> surface = surfaceOf(staged.get());
  const RECT picture{0, 0, 2, 3};
  // The pointer goes to the picture's top row, stored last at byte 2 * 6 = 12, and the pitch of -6
  // steps back from there: rows 0, 1 and 2 are read at bytes 12, 6 and 0.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface.get(), nullptr, nullptr, bitmap.data() + 12, D3DFMT_R8G8B8, -6, nullptr,
                                      &picture, D3DX_FILTER_NONE, 0),
            D3D_OK);
  // The three colour bytes keep their order, and 255 is added as the alpha that 24-bit pixels
  // lack.
  EXPECT_EQ(texels(surface.get()), (Bytes{13, 14, 15, 255, 16, 17, 18, 255,  //
                                          7, 8, 9, 255, 10, 11, 12, 255,     //
                                          1, 2, 3, 255, 4, 5, 6, 255}));

  // Stored back bottom up, alpha dropped, into rows with a byte of padding
  // that the store leaves alone.
  Bytes stored(3 * 7, 0xA5);
  ASSERT_EQ(D3DXLoadMemoryFromSurface(stored.data() + 14, D3DFMT_R8G8B8, -7, surface.get(), nullptr, D3DX_FILTER_NONE),
            D3D_OK);
  EXPECT_EQ(stored, (Bytes{1, 2, 3, 4, 5, 6, 0xA5, 7, 8, 9, 10, 11, 12, 0xA5, 13, 14, 15, 16, 17, 18, 0xA5}));
}

TEST_F(SurfaceLoads, APitchOfTwoRowsLoadsOneFieldAndRectanglesPlaceTexels) {
  // One pixel a row, four rows; a pitch of two rows from row 2 takes 2 and 0.
  const Bytes column = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
  Ref<IDirect3DTexture9> field = staging(1, 2);
  Ref<IDirect3DSurface9> fieldSurface = surfaceOf(field.get());
  const RECT half{0, 0, 1, 2};
  // Rows are 3 bytes, so + 6 is row 2 and a pitch of -6 skips one row each step: the load reads
  // bytes 6 and 0, that is rows 2 and 0.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(fieldSurface.get(), nullptr, nullptr, column.data() + 6, D3DFMT_R8G8B8, -6,
                                      nullptr, &half, D3DX_FILTER_NONE, 0),
            D3D_OK);
  EXPECT_EQ(texels(fieldSurface.get()), (Bytes{30, 31, 32, 255, 10, 11, 12, 255}));

  // Memory texel (1, 1) of a 2 x 2 picture into surface texel (2, 0); the
  // other texels keep their bytes.
  const Bytes picture = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 5, 6};
  Ref<IDirect3DTexture9> wide = staging(3, 2);
  Ref<IDirect3DSurface9> wideSurface = surfaceOf(wide.get());
  // Known bytes everywhere, so that a write outside the target rectangle shows in the comparison.
  fill(wideSurface.get(), 0);
  // Right and bottom are exclusive, so both rectangles are one texel. The source texel starts at 1
  // * 6 + 1 * 3 = byte 9 and holds 4, 5, 6; the destination is byte 2 * 4 = 8 of the top row.
  const RECT from{1, 1, 2, 2}, to{2, 0, 3, 1};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(wideSurface.get(), nullptr, &to, picture.data(), D3DFMT_R8G8B8, 6, nullptr,
                                      &from, D3DX_FILTER_NONE, 0),
            D3D_OK);
  Bytes expected(3 * 2 * 4, 0);
  expected[8] = 4, expected[9] = 5, expected[10] = 6, expected[11] = 255;
  EXPECT_EQ(texels(wideSurface.get()), expected);

  // Surface texels (1, 0) .. (2, 1) stored, rows 7 bytes apart.
  Bytes stored(14, 0xA5);
  // Columns 1 and 2 of both rows. Row 0 gives the zero texel and then 4, 5, 6; each stored row
  // fills 6 of its 7 bytes, and the seventh must keep 0xA5.
  const RECT right{1, 0, 3, 2};
  ASSERT_EQ(D3DXLoadMemoryFromSurface(stored.data(), D3DFMT_R8G8B8, 7, wideSurface.get(), &right, D3DX_FILTER_NONE),
            D3D_OK);
  EXPECT_EQ(stored, (Bytes{0, 0, 0, 4, 5, 6, 0xA5, 0, 0, 0, 0, 0, 0, 0xA5}));
}

TEST_F(SurfaceLoads, RefusedLoadsLeaveSurfaceAndMemoryAsTheyWere) {
  Ref<IDirect3DTexture9> staged = staging(4, 2);
  Ref<IDirect3DTexture9> halves = staging(4, 2, D3DFMT_A16B16G16R16F);
  Ref<IDirect3DTexture9> renderTarget = target(4, 2);
  Ref<IDirect3DSurface9> surface = surfaceOf(staged.get()), halfSurface = surfaceOf(halves.get());
  Ref<IDirect3DSurface9> targetSurface = surfaceOf(renderTarget.get());
  fill(surface.get(), 0x11);
  const Bytes before = texels(surface.get());
  // Room for two rows at the largest pitch used below, 16 bytes.
  Bytes memory(4 * 2 * 4, 0x77);
  // The empty rectangle has its left edge equal to its right edge, so it is zero texels wide.
  const RECT whole{0, 0, 4, 2}, tooWide{0, 0, 5, 2}, smaller{0, 0, 2, 2}, empty{1, 0, 1, 2};

  // A refused call, in either direction; the colour key is the loads' own.
  struct Case {
    const char* name;
    IDirect3DSurface9* surface;
    const RECT* srcRect;
    D3DFORMAT format;
    INT pitch;
    DWORD filter;
    // The default lets the store cases leave the key out.
    DWORD colorKey = 0;
  };
  const Case cases[] = {
      {"no surface", nullptr, &whole, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0},
      {"no source rectangle", surface.get(), nullptr, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0},
      {"an empty rectangle", surface.get(), &empty, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0},
      {"a rectangle of another size", surface.get(), &smaller, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0},
      {"a rectangle past the surface", surface.get(), &tooWide, D3DFMT_R8G8B8, 15, D3DX_FILTER_NONE, 0},
      {"rows that overlap", surface.get(), &whole, D3DFMT_R8G8B8, -11, D3DX_FILTER_NONE, 0},
      {"a filter", surface.get(), &whole, D3DFMT_R8G8B8, 12, 2, 0},
      {"a colour key", surface.get(), &whole, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0xFF000000u},
      {"a format with no rule to the surface's", halfSurface.get(), &whole, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0},
      {"an unknown format", surface.get(), &whole, D3DFMT_UNKNOWN, 16, D3DX_FILTER_NONE, 0},
      {"a surface the host cannot lock", targetSurface.get(), &whole, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(c.surface, nullptr, nullptr, memory.data(), c.format, c.pitch, nullptr,
                                        c.srcRect, c.filter, c.colorKey),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(texels(surface.get()), before);
  }
  // Tested apart from the table, whose loop passes a valid memory pointer for each case.
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(surface.get(), nullptr, nullptr, nullptr, D3DFMT_R8G8B8, 12, nullptr, &whole,
                                      D3DX_FILTER_NONE, 0),
            D3DERR_INVALIDCALL);

  // Unlike a load, a store accepts a null rectangle and takes the whole surface, so here null is
  // part of the otherwise valid call and not a reason to refuse.
  const Case storeCases[] = {
      {"no surface", nullptr, nullptr, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE},
      {"a rectangle past the surface", surface.get(), &tooWide, D3DFMT_R8G8B8, 15, D3DX_FILTER_NONE},
      {"an empty rectangle", surface.get(), &empty, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE},
      {"rows that overlap", surface.get(), nullptr, D3DFMT_R8G8B8, -11, D3DX_FILTER_NONE},
      {"a filter", surface.get(), nullptr, D3DFMT_R8G8B8, 12, 2},
      {"a format with no rule from the surface's", halfSurface.get(), nullptr, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE},
      {"an unknown format", surface.get(), nullptr, D3DFMT_UNKNOWN, 16, D3DX_FILTER_NONE},
      {"a surface the host cannot lock", targetSurface.get(), nullptr, D3DFMT_R8G8B8, 12, D3DX_FILTER_NONE},
  };
  for (const Case& c : storeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(D3DXLoadMemoryFromSurface(memory.data(), c.format, c.pitch, c.surface, c.srcRect, c.filter),
              D3DERR_INVALIDCALL);
    // The whole buffer is compared, so even a single row written before the refusal would be
    // noticed.
    EXPECT_EQ(memory, Bytes(memory.size(), 0x77));
  }
  EXPECT_EQ(D3DXLoadMemoryFromSurface(nullptr, D3DFMT_R8G8B8, 12, surface.get(), nullptr, D3DX_FILTER_NONE),
            D3DERR_INVALIDCALL);

  // A failing lock is the load's failure.
  test::failNthCall(test::Op::LockRect, 1);
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(surface.get(), nullptr, nullptr, memory.data(), D3DFMT_R8G8B8, 12, nullptr,
                                      &whole, D3DX_FILTER_NONE, 0),
            D3DERR_INVALIDCALL);
  test::failNthCall(test::Op::LockRect, 1);
  EXPECT_EQ(D3DXLoadMemoryFromSurface(memory.data(), D3DFMT_R8G8B8, 12, surface.get(), nullptr, D3DX_FILTER_NONE),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(texels(surface.get()), before);
  EXPECT_EQ(memory, Bytes(memory.size(), 0x77));
}

// No fixture here: each round creates its own device, since the number of workers is what varies.
TEST(SurfaceLoadWorkers, RowsSplitOverWorkersGiveTheRowRuleBytes) {
  // An odd width and enough rows for several workers; bottom-up pitches.
  constexpr int kWidth = 997, kHeight = 700;
  const std::size_t rowBytes = 3 * kWidth;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(11);
  Bytes bitmap(rowBytes * kHeight);
  for (std::uint8_t& byte : bitmap) byte = static_cast<std::uint8_t>(random());
  Bytes expected(std::size_t{kWidth} * 4 * kHeight);
  // The expected picture is built one row at a time by the reference kernel, without a device or
  // workers. Surface row y comes from stored row 699 - y, which turns the bottom-up bitmap over.
  for (int y = 0; y < kHeight; ++y)
    referenceTexelKernels().expandRow(bitmap.data() + (kHeight - 1 - y) * rowBytes,
                                      expected.data() + std::size_t{kWidth} * 4 * y, kWidth);

  // One worker shows the result without a split; 2 and 8 must give the same bytes, whichever rows
  // each worker takes.
  for (int workers : {1, 2, 8}) {
    SCOPED_TRACE(workers);
    Ref<IDirect3DDevice9> device(createSoftwareDevice({workers, test::ProgramPath::Fast}));
    ASSERT_NE(device.get(), nullptr);
    // Declared after the device, as the surface is after the texture, so they are released in
    // reverse: surface, texture, device.
    Ref<IDirect3DTexture9> staged;
    ASSERT_EQ(device->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                    staged.out(), nullptr),
              D3D_OK);
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(staged->GetSurfaceLevel(0, surface.out()), D3D_OK);
    const RECT picture{0, 0, kWidth, kHeight};
    // rowBytes is unsigned, so it is cast to INT before the minus sign; negating it first would
    // wrap to a huge value.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface.get(), nullptr, nullptr, bitmap.data() + (kHeight - 1) * rowBytes,
                                        D3DFMT_R8G8B8, -static_cast<INT>(rowBytes), nullptr, &picture,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The surface's pitch may exceed the 997 * 4 = 3988 bytes of a row, so only the texels are
    // compared, row by row.
    for (int y = 0; y < kHeight; ++y)
      ASSERT_EQ(std::memcmp(static_cast<const std::uint8_t*>(locked.pBits) + std::ptrdiff_t{y} * locked.Pitch,
                            expected.data() + std::size_t{kWidth} * 4 * y, std::size_t{kWidth} * 4),
                0)
          << "row " << y;
    // The store below locks the surface itself, so this lock has to end first.
    surface->UnlockRect();

    Bytes storedBack(bitmap.size(), 0);
    ASSERT_EQ(D3DXLoadMemoryFromSurface(storedBack.data() + (kHeight - 1) * rowBytes, D3DFMT_R8G8B8,
                                        -static_cast<INT>(rowBytes), surface.get(), nullptr, D3DX_FILTER_NONE),
              D3D_OK);
    // Loading only added alpha and storing drops it again, so the round trip must give back the
    // bitmap byte for byte.
    EXPECT_TRUE(storedBack == bitmap);
  }
}

} // namespace
} // namespace sw::testing
