// The colour-write mask: a draw stores the channels of its target's mask
// and every other channel keeps what the target held, in both formats, by
// the reference form, by span forms that honour the mask and by those the
// device masks for them, also where the target shared its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3dx9.h"
#include "tests/platform/device_fixture.h"
#include "tests/platform/programs_for_tests.h"

namespace sw::testing {
namespace {

using Texels = std::vector<std::uint8_t>;

// (0.25, 0.5, 0.75, 1): bytes 64, 128, 191, 255 (63.75, 127.5 and 191.25
// rounded), halves 0x3400, 0x3800, 0x3A00, 0x3C00.
constexpr float kColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
// Red, green, blue, alpha, as the mask numbers them.
constexpr std::uint8_t kBytes[4] = {64, 128, 191, 255};
constexpr std::uint16_t kHalves[4] = {0x3400, 0x3800, 0x3A00, 0x3C00};
// Where each channel lies in a texel: A8R8G8B8 stores blue, green, red,
// alpha; A16B16G16R16F red, green, blue, alpha.
constexpr int kByteAt[4] = {2, 1, 0, 3};

bool fill(const DrawContext&, const Fragment&, FragmentOutput& out) {
  out.color[0] = {kColour[0], kColour[1], kColour[2], kColour[3]};
  return true;
}

// A span form that stores every channel's bytes as they are, mask or not.
void fillBytes(const DrawContext&, const Span& span, const SpanTargets& targets) {
  const TargetRow& row = targets.rows[0];
  for (int x = span.x0; x < span.x1; ++x) {
    if (row.format == D3DFMT_A8R8G8B8) {
      for (int c = 0; c < 4; ++c) row.pixels[4 * x + kByteAt[c]] = kBytes[c];
    } else {
      std::memcpy(row.pixels + 8 * x, kHalves, sizeof kHalves);
    }
  }
}

// A span form that honours the mask itself, as the row kernels do: the
// channels it leaves out come from the row's kept row.
void fillMaskedBytes(const DrawContext&, const Span& span, const SpanTargets& targets) {
  const TargetRow& row = targets.rows[0];
  const std::uint8_t* kept = row.keptRow();
  for (int x = span.x0; x < span.x1; ++x)
    for (int c = 0; c < 4; ++c)
      row.pixels[4 * x + kByteAt[c]] = (row.writeMask >> c & 1u) != 0 ? kBytes[c] : kept[4 * x + kByteAt[c]];
}

constexpr PixelProgram kFillByReference{"fill", nullptr, fill, nullptr, noRows, true};
constexpr PixelProgram kFillBySpan{"fill_bytes", nullptr, fill, fillBytes, noRows, true};
constexpr PixelProgram kFillMasking{"fill_masked_bytes", nullptr, fill, fillMaskedBytes, noRows, true, true};

// Texel bytes counting up from `first`.
Texels counting(std::size_t count, std::uint8_t first) {
  Texels texels(count);
  for (std::size_t i = 0; i < count; ++i) texels[i] = static_cast<std::uint8_t>(first + i * 7);
  return texels;
}

// `held` with the channels of `mask` filled with the colour.
Texels masked(Texels held, D3DFORMAT format, DWORD mask) {
  const std::size_t texelBytes = format == D3DFMT_A8R8G8B8 ? 4 : 8;
  for (std::size_t at = 0; at < held.size(); at += texelBytes)
    for (int c = 0; c < 4; ++c) {
      if ((mask >> c & 1u) == 0) continue;
      if (format == D3DFMT_A8R8G8B8) held[at + kByteAt[c]] = kBytes[c];
      else std::memcpy(&held[at + 2 * c], &kHalves[c], 2);
    }
  return held;
}

class ColourWrite : public DeviceTest {
 protected:
  static constexpr UINT kWidth = 5, kHeight = 40;
  static constexpr DWORD kRed = D3DCOLORWRITEENABLE_RED, kGreen = D3DCOLORWRITEENABLE_GREEN,
                         kBlue = D3DCOLORWRITEENABLE_BLUE, kAlpha = D3DCOLORWRITEENABLE_ALPHA;

  void SetUp() override {
    DeviceTest::SetUp();
    bindQuad();
  }
  void mask(DWORD channels) { ASSERT_EQ(device->SetRenderState(D3DRS_COLORWRITEENABLE, channels), D3D_OK); }
};

TEST_F(ColourWrite, IsEveryChannelUntilSet) {
  DWORD channels = 0;
  ASSERT_EQ(device->GetRenderState(D3DRS_COLORWRITEENABLE, &channels), D3D_OK);
  EXPECT_EQ(channels, kRed | kGreen | kBlue | kAlpha);
}

TEST_F(ColourWrite, EachFormatKeepsTheChannelsTheMaskLeavesOut) {
  const DWORD masks[] = {kRed, kGreen | kBlue, kAlpha, kRed | kGreen | kBlue, 0, kRed | kGreen | kBlue | kAlpha};
  for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_A16B16G16R16F})
    for (const PixelProgram* program : {&kFillByReference, &kFillBySpan})
      for (const int workers : {1, 3})
        for (const DWORD channels : masks) {
          SCOPED_TRACE(::testing::Message() << "format " << format << ", " << program->name << ", " << workers
                                            << " workers, mask " << channels);
          test::configureDevice(device.get(), {workers, test::ProgramPath::Fast, true});
          Ref<IDirect3DTexture9> into = target(kWidth, kHeight, format);
          const Texels held = counting(std::size_t{kWidth} * kHeight * bytesPerTexel(format), 3);
          upload(into.get(), held);
          bindTarget(0, into.get());
          mask(channels);
          ASSERT_EQ(draw(*program), D3D_OK);
          EXPECT_EQ(readBack(into.get()), masked(held, format, channels));
        }
}

// Texel (x, y) of stage 0 as it is, declared a copy at the coordinate, so
// that the target takes the source's bytes.
bool copyTexel(const DrawContext& context, const Fragment& fragment, FragmentOutput& out) {
  out.color[0] = context.samplers[0].sample(fragment.u, fragment.v);
  return true;
}
void declareCopy(DrawContext& context) {
  if (context.samplers[0].texture.bound()) context.copy = {0, true, false};
}
RowWindow copiedRows(const DrawContext& context, int stage, int, double vLow, double vHigh) {
  return stage == 0 ? sampledRows(context.samplers[0], vLow, vHigh) : RowWindow{};
}
constexpr PixelProgram kCopy{"copy", declareCopy, copyTexel, nullptr, copiedRows, true};

// The colour in column 0 only: the draw keeps every other pixel.
bool fillFirstColumn(const DrawContext& context, const Fragment& fragment, FragmentOutput& out) {
  fill(context, fragment, out);
  return fragment.x == 0;
}
constexpr PixelProgram kFillFirstColumn{"fill_first_column", nullptr, fillFirstColumn, nullptr, noRows};

// A covering draw that stores some channels of a target sharing its bytes
// with another texture: the target keeps the other channels' bytes and the
// other texture keeps all of its own, when the other is written after the
// draw has queued, and when the shared bytes are still to be written by
// queued work; by span forms that mask or not, by the reference form, and
// by a draw that keeps some pixels.
TEST_F(ColourWrite, ATargetSharingItsBytesKeepsTheOtherChannelsAndLeavesTheSharerAsItWas) {
  // Tall enough for chains of several workers.
  constexpr UINT kWide = 64, kTall = 1024;
  const std::size_t bytes = std::size_t{kWide} * kTall * 4;
  const Texels first = counting(bytes, 1), second = counting(bytes, 100);
  Texels firstColumnFilled = first;
  for (UINT y = 0; y < kTall; ++y)
    for (int c = 0; c < 4; ++c) firstColumnFilled[y * kWide * 4 + kByteAt[c]] = kBytes[c];
  for (const int workers : {1, 2, 8}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    test::configureDevice(device.get(), {workers, test::ProgramPath::Fast, true});
    // Pixel centres on the centres of their own texels, for the copy.
    const float du = 0.5f / kWide, dv = 0.5f / kTall;
    const QuadVertex onCentres[4] = {
        {-1, 1, 0.5f, du, dv}, {1, 1, 0.5f, 1 + du, dv}, {-1, -1, 0.5f, du, 1 + dv}, {1, -1, 0.5f, 1 + du, 1 + dv}};
    bindVertices(onCentres, 4);
    Ref<IDirect3DTexture9> a = target(kWide, kTall), b = target(kWide, kTall);
    Ref<IDirect3DTexture9> c = target(kWide, kTall), d = target(kWide, kTall);
    Ref<IDirect3DTexture9> e = target(kWide, kTall), f = target(kWide, kTall), g = target(kWide, kTall);
    {
      // a and b share the host texture's bytes, and then only each other's.
      Ref<IDirect3DTexture9> host = staging(kWide, kTall);
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(host->LockRect(0, &locked, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < kTall; ++y)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, first.data() + y * kWide * 4,
                    kWide * 4);
      ASSERT_EQ(host->UnlockRect(0), D3D_OK);
      for (IDirect3DTexture9* sharer : {a.get(), b.get(), e.get(), f.get(), g.get()})
        ASSERT_EQ(device->UpdateTexture(host.get(), sharer), D3D_OK);
    }
    upload(c.get(), second);
    device->SetVertexShader(&kPassThrough);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    const auto queue = [&](IDirect3DTexture9* into, const PixelProgram& program, DWORD channels,
                           IDirect3DTexture9* from = nullptr) {
      device->SetPixelShader(&program);
      device->SetTexture(0, from);
      bindTarget(0, into);
      mask(channels);
      ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
      device->SetTexture(0, nullptr);
    };
    queue(a.get(), kFillBySpan, kRed);
    queue(e.get(), kFillMasking, kRed | kBlue);
    queue(f.get(), kFillByReference, kGreen);
    queue(g.get(), kFillFirstColumn, kBlue);
    queue(b.get(), kFillFirstColumn, kRed | kGreen | kBlue | kAlpha);
    queue(c.get(), kFillBySpan, kGreen);
    queue(d.get(), kCopy, kRed | kGreen | kBlue | kAlpha, c.get()); // shares c's bytes before they are written
    queue(d.get(), kFillBySpan, kRed);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(readBack(a.get()), masked(first, D3DFMT_A8R8G8B8, kRed));
    EXPECT_EQ(readBack(e.get()), masked(first, D3DFMT_A8R8G8B8, kRed | kBlue));
    EXPECT_EQ(readBack(f.get()), masked(first, D3DFMT_A8R8G8B8, kGreen));
    Texels firstColumnBlue = first;
    for (UINT y = 0; y < kTall; ++y) firstColumnBlue[y * kWide * 4 + kByteAt[2]] = kBytes[2];
    EXPECT_EQ(readBack(g.get()), firstColumnBlue);
    EXPECT_EQ(readBack(b.get()), firstColumnFilled);
    EXPECT_EQ(readBack(c.get()), masked(second, D3DFMT_A8R8G8B8, kGreen));
    EXPECT_EQ(readBack(d.get()), masked(second, D3DFMT_A8R8G8B8, kGreen | kRed));
  }
}

} // namespace
} // namespace sw::testing
