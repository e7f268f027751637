// Textures that share their bytes: whole-level transfers and draws that
// declare and prove a copy point the destination at the source's buffer, and
// every write to a shared buffer leaves the textures sharing it as they were.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <vector>

#include "platform/d3dx9.h"
#include "tests/platform/device_fixture.h"
#include "tests/platform/programs_for_tests.h"

namespace sw::testing {
namespace {

using Texels = std::vector<std::uint8_t>;

// Stage 0 point-sampled at the texture coordinate, alpha stored as 1; the
// plan declares it a copy whenever stage 0 is bound.
bool opaqueCopy(const DrawContext& context, const Fragment& fragment, FragmentOutput& out) {
  const float4 texel = context.samplers[0].sample(fragment.u, fragment.v);
  out.color[0] = {texel.x, texel.y, texel.z, 1.0f};
  return true;
}
void declareOpaqueCopy(DrawContext& context) {
  if (context.samplers[0].texture.bound()) context.copy = {0, true, true};
}
// The rows of stage 0 at the coordinate: the draws below chain.
RowWindow copiedRows(const DrawContext& context, int stage, int, double vLow, double vHigh) {
  return stage == 0 ? sampledRows(context.samplers[0], vLow, vHigh) : RowWindow{};
}
constexpr PixelProgram kOpaqueCopy{"opaque_copy", declareOpaqueCopy, opaqueCopy, nullptr, copiedRows, true};
// The same copy, not declared: it always shades.
constexpr PixelProgram kShadedCopy{"shaded_copy", nullptr, opaqueCopy, nullptr, copiedRows, true};

// The colour of register 0 in column 0; every other pixel is discarded.
bool fillFirstColumn(const DrawContext& context, const Fragment& fragment, FragmentOutput& out) {
  fillReference(context, fragment, out);
  return fragment.x == 0;
}
constexpr PixelProgram kFillFirstColumn{"fill_first_column", nullptr, fillFirstColumn, nullptr, noRows};

// Register 0 as A8R8G8B8 bytes in memory order: blue, green, red, alpha.
constexpr float kFillColour[4] = {64 / 255.0f, 128 / 255.0f, 192 / 255.0f, 1.0f};
constexpr std::uint8_t kFillBytes[4] = {192, 128, 64, 255};

class SharedTexels : public DeviceTest {
 protected:
  static constexpr UINT kWidth = 6, kHeight = 4;

  void SetUp() override {
    DeviceTest::SetUp();
    // A quad whose pixel centres sample the centres of their own texels.
    const float du = 0.5f / kWidth, dv = 0.5f / kHeight;
    const QuadVertex onCentres[4] = {
        {-1, 1, 0.5f, du, dv}, {1, 1, 0.5f, 1 + du, dv}, {-1, -1, 0.5f, du, 1 + dv}, {1, -1, 0.5f, 1 + du, 1 + dv}};
    bindVertices(onCentres, 4);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetShaderConstantF(0, kFillColour, 4);
  }

  // Texels whose bytes count up from `first`, alpha included.
  static Texels counting(std::uint8_t first) {
    Texels texels(std::size_t{kWidth} * kHeight * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(first + i);
    return texels;
  }
  static Texels opaque(Texels texels) {
    for (std::size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
    return texels;
  }
  static Texels withTexel(Texels texels, int x, int y, const std::uint8_t* bytes) {
    std::copy_n(bytes, 4, texels.begin() + (std::size_t{static_cast<unsigned>(y)} * kWidth + x) * 4);
    return texels;
  }

  // Writes `texels` through a lock with `flags`, or only texel (1, 1) as 0xEE
  // bytes when `rect` is given (its top left).
  void write(IDirect3DTexture9* texture, DWORD flags, const Texels& texels, const RECT* rect = nullptr) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, rect, flags), D3D_OK);
    auto* bits = static_cast<std::uint8_t*>(locked.pBits);
    if (rect) {
      std::fill_n(bits, 4, 0xEE);
    } else {
      for (UINT y = 0; y < kHeight; ++y) std::copy_n(texels.data() + y * kWidth * 4, kWidth * 4, bits + y * locked.Pitch);
    }
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  }

  Texels read(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    if (desc.Pool != D3DPOOL_SYSTEMMEM) return readBack(texture);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    Texels texels(std::size_t{kWidth} * kHeight * 4);
    for (UINT y = 0; y < kHeight; ++y)
      std::copy_n(static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch, kWidth * 4,
                  texels.data() + y * kWidth * 4);
    texture->UnlockRect(0);
    return texels;
  }

  // A staging texture holding `texels`, written by the host.
  Ref<IDirect3DTexture9> hostTexels(const Texels& texels) {
    Ref<IDirect3DTexture9> made = staging(kWidth, kHeight);
    write(made.get(), 0, texels);
    return made;
  }

  HRESULT drawInto(IDirect3DTexture9* destination, const PixelProgram& program, IDirect3DTexture9* source) {
    device->SetTexture(0, source);
    bindTarget(0, destination);
    const HRESULT result = draw(program);
    device->SetTexture(0, nullptr);
    return result;
  }

  // Bytes the device wrote while `step` ran.
  template <typename Step>
  long long written(Step step) {
    const long long before = test::deviceTraffic().bytesWritten;
    step();
    return test::deviceTraffic().bytesWritten - before;
  }
};

TEST_F(SharedTexels, AWriteToEitherTextureLeavesTheOtherAsItWas) {
  const Texels host = counting(1), other = counting(100);
  const RECT texel11{1, 1, 2, 2};
  const std::uint8_t marked[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  struct Case {
    const char* name;
    bool toTarget;         // the write goes to the render target, else to the staging texture
    Texels writtenExpected; // what the written texture holds afterwards
  };
  // The staging texture is written by locks, the target by draws; the
  // texels a write does not cover keep the shared bytes.
  const Case cases[] = {
      {"lock", false, other},
      {"discarding lock", false, other},
      {"lock of one texel", false, withTexel(host, 1, 1, marked)},
      {"discarding lock of one texel", false, withTexel(host, 1, 1, marked)},
      {"read-only lock", false, host},
      {"covering draw", true, Texels(host.size(), 0)},
      {"draw that discards", true, host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IDirect3DTexture9> source = hostTexels(host);
    Ref<IDirect3DTexture9> shared = target(kWidth, kHeight);
    ASSERT_EQ(device->UpdateTexture(source.get(), shared.get()), D3D_OK);
    const std::string name = c.name;
    Texels expected = c.writtenExpected;
    if (name == "lock") write(source.get(), 0, other);
    if (name == "discarding lock") write(source.get(), D3DLOCK_DISCARD, other);
    if (name == "lock of one texel") write(source.get(), 0, {}, &texel11);
    if (name == "discarding lock of one texel") write(source.get(), D3DLOCK_DISCARD, {}, &texel11);
    if (name == "read-only lock") {
      EXPECT_EQ(written([&] { read(source.get()); }), 0);
    }
    if (name == "covering draw") {
      ASSERT_EQ(drawInto(shared.get(), kFill, nullptr), D3D_OK);
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = kFillBytes[i % 4];
    }
    if (name == "draw that discards") {
      ASSERT_EQ(drawInto(shared.get(), kFillFirstColumn, nullptr), D3D_OK);
      for (UINT y = 0; y < kHeight; ++y) expected = withTexel(expected, 0, static_cast<int>(y), kFillBytes);
    }
    EXPECT_EQ(read(c.toTarget ? shared.get() : source.get()), expected);
    EXPECT_EQ(read(c.toTarget ? source.get() : shared.get()), host) << "the other texture";
  }
}

TEST_F(SharedTexels, AReadBackSharesTheTargetUntilEitherIsWritten) {
  const Texels host = counting(9);
  Ref<IDirect3DTexture9> drawn = target(kWidth, kHeight), readback = staging(kWidth, kHeight);
  Ref<IDirect3DSurface9> from, to;
  drawn->GetSurfaceLevel(0, from.out());
  readback->GetSurfaceLevel(0, to.out());
  ASSERT_EQ(drawInto(drawn.get(), kOpaqueCopy, nullptr), D3D_OK); // unbound stage 0 reads (0, 0, 0, 1)
  EXPECT_EQ(written([&] { ASSERT_EQ(device->GetRenderTargetData(from.get(), to.get()), D3D_OK); }), 0);
  const Texels black = opaque(Texels(host.size(), 0));
  // The target drawn over keeps the read-back bytes in the staging texture.
  ASSERT_EQ(drawInto(drawn.get(), kFill, nullptr), D3D_OK);
  EXPECT_EQ(read(readback.get()), black);
  ASSERT_EQ(device->GetRenderTargetData(from.get(), to.get()), D3D_OK);
  write(readback.get(), D3DLOCK_DISCARD, host);
  Texels filled(host.size());
  for (std::size_t i = 0; i < filled.size(); ++i) filled[i] = kFillBytes[i % 4];
  EXPECT_EQ(read(drawn.get()), filled);
  EXPECT_EQ(read(readback.get()), host);
}

TEST_F(SharedTexels, AnOpaqueCopySharesOnlyBytesKnownToHoldOpaqueAlpha) {
  const long long level = std::int64_t{kWidth} * kHeight * 4;
  const Texels host = counting(3); // alpha bytes 6, 10, ...: not opaque
  Ref<IDirect3DTexture9> source = hostTexels(host);
  Ref<IDirect3DTexture9> uploaded = target(kWidth, kHeight), first = target(kWidth, kHeight);
  Ref<IDirect3DTexture9> second = target(kWidth, kHeight);
  ASSERT_EQ(device->UpdateTexture(source.get(), uploaded.get()), D3D_OK);
  // Host bytes: the copy shades, forcing alpha, and its target is opaque.
  EXPECT_EQ(written([&] { ASSERT_EQ(drawInto(first.get(), kOpaqueCopy, uploaded.get()), D3D_OK); }), level);
  EXPECT_EQ(read(first.get()), opaque(host));
  EXPECT_EQ(written([&] { ASSERT_EQ(drawInto(second.get(), kOpaqueCopy, first.get()), D3D_OK); }), 0);
  EXPECT_EQ(read(second.get()), opaque(host));

  // Opaque bytes read back and written over by the host are host bytes again.
  Ref<IDirect3DTexture9> readback = staging(kWidth, kHeight);
  Ref<IDirect3DSurface9> from, to;
  second->GetSurfaceLevel(0, from.out());
  readback->GetSurfaceLevel(0, to.out());
  ASSERT_EQ(device->GetRenderTargetData(from.get(), to.get()), D3D_OK);
  const RECT texel11{1, 1, 2, 2};
  write(readback.get(), 0, {}, &texel11);
  ASSERT_EQ(device->UpdateTexture(readback.get(), uploaded.get()), D3D_OK);
  const std::uint8_t marked[4] = {0xEE, 0xEE, 0xEE, 0xEE}, markedOpaque[4] = {0xEE, 0xEE, 0xEE, 255};
  EXPECT_EQ(read(uploaded.get()), withTexel(opaque(host), 1, 1, marked));
  EXPECT_EQ(written([&] { ASSERT_EQ(drawInto(first.get(), kOpaqueCopy, uploaded.get()), D3D_OK); }), level);
  EXPECT_EQ(read(first.get()), withTexel(opaque(host), 1, 1, markedOpaque));
}

TEST_F(SharedTexels, OnlyAWholeLoadFrom24BitMemoryMakesTexelsKnownToBeOpaque) {
  const long long level = std::int64_t{kWidth} * kHeight * 4;
  Texels bitmap(std::size_t{kWidth} * kHeight * 3);
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i);
  const Texels wide = counting(0);
  const RECT whole{0, 0, kWidth, kHeight}, firstRow{0, 0, kWidth, 1};
  struct Case {
    const char* name;
    D3DFORMAT format;
    const void* memory;
    INT pitch;
    const RECT* destRect;
    long long copyWrites; // bytes the opaque copy of the upload writes
  };
  const Case cases[] = {
      {"24-bit, whole surface", D3DFMT_R8G8B8, bitmap.data(), kWidth * 3, nullptr, 0},
      {"24-bit, one row", D3DFMT_R8G8B8, bitmap.data(), kWidth * 3, &firstRow, level},
      {"32-bit, whole surface", D3DFMT_A8R8G8B8, wide.data(), kWidth * 4, nullptr, level},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IDirect3DTexture9> source = staging(kWidth, kHeight);
    Ref<IDirect3DTexture9> uploaded = target(kWidth, kHeight), copied = target(kWidth, kHeight);
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(source->GetSurfaceLevel(0, surface.out()), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface.get(), nullptr, c.destRect, c.memory, c.format, c.pitch, nullptr,
                                        c.destRect ? c.destRect : &whole, D3DX_FILTER_NONE, 0),
              D3D_OK);
    ASSERT_EQ(device->UpdateTexture(source.get(), uploaded.get()), D3D_OK);
    EXPECT_EQ(written([&] { ASSERT_EQ(drawInto(copied.get(), kOpaqueCopy, uploaded.get()), D3D_OK); }),
              c.copyWrites);
    EXPECT_EQ(read(copied.get()), opaque(read(source.get())));
  }
}

TEST_F(SharedTexels, TheSameQuadIsProvedAgainForAnotherFilterOrTarget) {
  const long long level = std::int64_t{kWidth} * kHeight * 4;
  // Texels loaded from 24-bit memory, known to be opaque, so copies may share them.
  const Texels bitmap(std::size_t{kWidth} * kHeight * 3, 40);
  Ref<IDirect3DTexture9> source = staging(kWidth, kHeight);
  Ref<IDirect3DSurface9> surface;
  ASSERT_EQ(source->GetSurfaceLevel(0, surface.out()), D3D_OK);
  const RECT whole{0, 0, kWidth, kHeight};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface.get(), nullptr, nullptr, bitmap.data(), D3DFMT_R8G8B8, kWidth * 3,
                                      nullptr, &whole, D3DX_FILTER_NONE, 0),
            D3D_OK);
  Ref<IDirect3DTexture9> uploaded = target(kWidth, kHeight), copied = target(kWidth, kHeight);
  Ref<IDirect3DTexture9> taller = target(kWidth, 2 * kHeight);
  ASSERT_EQ(device->UpdateTexture(source.get(), uploaded.get()), D3D_OK);
  const struct {
    const char* name;
    D3DTEXTUREFILTERTYPE filter;
    IDirect3DTexture9* destination;
    long long writes;
  } steps[] = {
      {"point samples", D3DTEXF_POINT, copied.get(), 0},
      {"linear samples", D3DTEXF_LINEAR, copied.get(), level},
      {"point samples again", D3DTEXF_POINT, copied.get(), 0},
      {"a target of another size", D3DTEXF_POINT, taller.get(), 2 * level},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, step.filter);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, step.filter);
    EXPECT_EQ(written([&] { ASSERT_EQ(drawInto(step.destination, kOpaqueCopy, uploaded.get()), D3D_OK); }),
              step.writes);
  }
}

TEST_F(SharedTexels, ACopyAtTheCoordinateSharesOnlyWhereEachPixelSamplesItsOwnTexel) {
  const Texels host = opaque(counting(5));
  struct Case {
    const char* name;
    QuadVertex quad[4];
    bool shares;
  };
  const float du = 0.5f / kWidth, dv = 0.5f / kHeight;
  const Case cases[] = {
      {"texel centres", {{-1, 1, 0.5f, du, dv}, {1, 1, 0.5f, 1 + du, dv}, {-1, -1, 0.5f, du, 1 + dv},
                         {1, -1, 0.5f, 1 + du, 1 + dv}}, true},
      // Pixel centres on texel edges take the texel after the edge: the same
      // texels, but not far enough from the edges for the device to show it.
      {"texel edges", {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}}, false},
      {"mirrored", {{-1, 1, 0.5f, 1 - du, dv}, {1, 1, 0.5f, -du, dv}, {-1, -1, 0.5f, 1 - du, 1 + dv},
                    {1, -1, 0.5f, -du, 1 + dv}}, false},
      {"left half", {{-1, 1, 0.5f, du, dv}, {0, 1, 0.5f, 0.5f + du, dv}, {-1, -1, 0.5f, du, 1 + dv},
                     {0, -1, 0.5f, 0.5f + du, 1 + dv}}, false},
  };
  Ref<IDirect3DTexture9> source = hostTexels(host);
  Ref<IDirect3DTexture9> copied = target(kWidth, kHeight), from = target(kWidth, kHeight);
  ASSERT_EQ(device->UpdateTexture(source.get(), copied.get()), D3D_OK);
  ASSERT_EQ(drawInto(from.get(), kOpaqueCopy, copied.get()), D3D_OK); // known opaque from here on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IDirect3DTexture9> into = target(kWidth, kHeight);
    bindVertices(c.quad, 4);
    const long long moved = written([&] { ASSERT_EQ(drawInto(into.get(), kOpaqueCopy, from.get()), D3D_OK); });
    EXPECT_EQ(moved == 0, c.shares);
    Texels expected = host;
    for (UINT y = 0; y < kHeight; ++y)
      for (UINT x = 0; x < kWidth; ++x) {
        const std::string name = c.name;
        const UINT column = name == "mirrored" ? kWidth - 1 - x : x;
        const bool covered = name != "left half" || x < kWidth / 2;
        const std::uint8_t none[4] = {0, 0, 0, 0};
        expected = withTexel(expected, static_cast<int>(x), static_cast<int>(y),
                             covered ? host.data() + (y * kWidth + column) * 4 : none);
      }
    EXPECT_EQ(read(into.get()), expected);
  }
}

TEST_F(SharedTexels, QueuedWorkReadsAndWritesTheBytesItsTexturesHeldAtItsCall) {
  // On a target tall enough for chains of several workers.
  constexpr UINT kTall = 96;
  const float du = 0.5f / kWidth, dv = 0.5f / kTall;
  const QuadVertex onCentres[4] = {
      {-1, 1, 0.5f, du, dv}, {1, 1, 0.5f, 1 + du, dv}, {-1, -1, 0.5f, du, 1 + dv}, {1, -1, 0.5f, 1 + du, 1 + dv}};
  bindVertices(onCentres, 4);
  Texels first(std::size_t{kWidth} * kTall * 4), second(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(i * 7 + 1);
    second[i] = static_cast<std::uint8_t>(i * 13 + 2);
  }
  Texels filled(first.size()), column(opaque(first));
  for (std::size_t i = 0; i < filled.size(); ++i) filled[i] = kFillBytes[i % 4];
  for (UINT y = 0; y < kTall; ++y) std::copy_n(kFillBytes, 4, column.begin() + y * kWidth * 4);

  for (const int workers : {1, 2, 3, 8}) {
    SCOPED_TRACE(workers);
    test::configureDevice(device.get(), {workers, test::ProgramPath::Fast, true});
    Ref<IDirect3DTexture9> a = target(kWidth, kTall), b = target(kWidth, kTall), c = target(kWidth, kTall);
    Ref<IDirect3DTexture9> d = target(kWidth, kTall), e = target(kWidth, kTall), f = target(kWidth, kTall);
    Ref<IDirect3DTexture9> hostFirst = texture(kWidth, kTall, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM);
    Ref<IDirect3DTexture9> hostSecond = texture(kWidth, kTall, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM);
    const auto fillHost = [&](IDirect3DTexture9* texture, const Texels& texels) {
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
      for (UINT y = 0; y < kTall; ++y)
        std::copy_n(texels.data() + y * kWidth * 4, kWidth * 4, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
      texture->UnlockRect(0);
    };
    fillHost(hostFirst.get(), first);
    fillHost(hostSecond.get(), second);
    device->SetVertexShader(&kPassThrough);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    const auto queue = [&](IDirect3DTexture9* into, const PixelProgram& program, IDirect3DTexture9* from) {
      device->SetPixelShader(&program);
      device->SetTexture(0, from);
      bindTarget(0, into);
      ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    };
    ASSERT_EQ(device->UpdateTexture(hostFirst.get(), a.get()), D3D_OK);
    queue(b.get(), kOpaqueCopy, a.get()); // shades: a holds host bytes
    queue(c.get(), kOpaqueCopy, b.get()); // shares b's bytes before they are written
    queue(d.get(), kOpaqueCopy, c.get()); // shares them again
    queue(f.get(), kShadedCopy, d.get()); // reads them after they are written
    queue(b.get(), kFill, nullptr);       // b takes bytes of its own; c and d keep theirs
    ASSERT_EQ(device->UpdateTexture(hostSecond.get(), a.get()), D3D_OK); // a is still read by the first copy
    queue(e.get(), kOpaqueCopy, a.get());
    queue(d.get(), kFillFirstColumn, nullptr); // keeps the bytes d shares with c, once written
    EXPECT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(read(b.get()), filled);
    EXPECT_EQ(read(c.get()), opaque(first));
    EXPECT_EQ(read(d.get()), column);
    EXPECT_EQ(read(e.get()), opaque(second));
    EXPECT_EQ(read(f.get()), opaque(first));
    device->SetTexture(0, nullptr);
  }
}

TEST_F(SharedTexels, BytesQueuedWorkStillReadsAreNotHandedOutAgain) {
  test::configureDevice(device.get(), {2, test::ProgramPath::Fast, true});
  const Texels host = counting(20), other = counting(200);
  Ref<IDirect3DTexture9> source = hostTexels(host), replacement = hostTexels(other);
  Ref<IDirect3DTexture9> read0 = target(kWidth, kHeight), copied = target(kWidth, kHeight);
  ASSERT_EQ(device->UpdateTexture(source.get(), read0.get()), D3D_OK);
  device->SetVertexShader(&kPassThrough);
  device->SetPixelShader(&kOpaqueCopy);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  device->SetTexture(0, read0.get());
  bindTarget(0, copied.get());
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  device->SetTexture(0, nullptr);
  // The staging texture and read0 let go of the bytes the queued copy reads;
  // fresh bytes for discarding locks must come from elsewhere.
  ASSERT_EQ(device->UpdateTexture(replacement.get(), read0.get()), D3D_OK);
  source.reset();
  Ref<IDirect3DTexture9> scribbled = hostTexels(counting(90));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(device->UpdateTexture(scribbled.get(), read0.get()), D3D_OK);
    write(scribbled.get(), D3DLOCK_DISCARD, Texels(host.size(), 0x77));
  }
  EXPECT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(read(copied.get()), opaque(host));
}

TEST_F(SharedTexels, SharedBytesOutliveTheDevice) {
  const Texels host = counting(40), other = counting(140);
  Ref<IDirect3DTexture9> source = hostTexels(host);
  Ref<IDirect3DTexture9> readback = staging(kWidth, kHeight), drawn = target(kWidth, kHeight);
  ASSERT_EQ(device->UpdateTexture(source.get(), drawn.get()), D3D_OK);
  Ref<IDirect3DSurface9> from, to;
  drawn->GetSurfaceLevel(0, from.out());
  readback->GetSurfaceLevel(0, to.out());
  ASSERT_EQ(device->GetRenderTargetData(from.get(), to.get()), D3D_OK);
  from.reset();
  to.reset();
  drawn.reset();
  quad.reset();
  device.reset();
  // Both staging textures share the bytes; each write gives the writer its own.
  write(source.get(), 0, other);
  EXPECT_EQ(read(readback.get()), host);
  EXPECT_EQ(read(source.get()), other);
  write(readback.get(), D3DLOCK_DISCARD, other);
  EXPECT_EQ(read(readback.get()), other);
}

// Released buffers wait in the recycle list for writes that rename; those of
// textures that are gone would wait for nothing, as a resource set rebuilt at
// another size would leave them.
TEST_F(SharedTexels, TheBytesOfReleasedTexturesAreFreedNotKept) {
  const auto inUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  constexpr UINT kSide = 512; // 1 MB of texels each
  const std::size_t before = inUse();
  {
    std::vector<Ref<IDirect3DTexture9>> textures;
    for (int t = 0; t < 4; ++t) textures.push_back(staging(kSide, kSide));
  }
  EXPECT_LT(inUse(), before + kSide * kSide * 4 / 2);
}

} // namespace
} // namespace sw::testing
