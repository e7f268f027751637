// Queued draws and copies: run band by band in chains, they leave every
// texture with the bytes that running each call at once leaves, and a lock
// or readback sees the result of every call made before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/platform/device_fixture.h"
#include "tests/platform/programs_for_tests.h"

namespace sw::testing {
namespace {

// The mean of the texels at rows y + k and y - 1 of stage 0 (k from register
// 0), point-sampled at their centres on the scale of the target's height:
// rows that depend on rows a little ahead and behind, as the frame passes do.
double rowCentre(const DrawContext& context, int y, int offset) { return (y + offset + 0.5) / context.height; }

bool rowMean(const DrawContext& context, const Fragment& fragment, FragmentOutput& out) {
  const int k = static_cast<int>(context.constants[0]);
  const double u = (fragment.x + 0.5) / context.width;
  const float4 ahead = context.samplers[0].sample(u, rowCentre(context, fragment.y, k));
  const float4 behind = context.samplers[0].sample(u, rowCentre(context, fragment.y, -1));
  out.color[0] = {0.5f * (ahead.x + behind.x), 0.5f * (ahead.y + behind.y), 0.5f * (ahead.z + behind.z),
                  0.5f * (ahead.w + behind.w)};
  return true;
}

RowWindow rowMeanRows(const DrawContext& context, int stage, int y, double, double) {
  if (stage != 0) return {};
  const int k = static_cast<int>(context.constants[0]);
  const double a = rowCentre(context, y, k), b = rowCentre(context, y, -1);
  return sampledRows(context.samplers[0], std::min(a, b), std::max(a, b));
}

constexpr PixelProgram kRowMean{"row_mean", nullptr, rowMean, nullptr, rowMeanRows};
// The same, declared to work each channel out from the same channel alone.
constexpr PixelProgram kChannelRowMean{"channel_row_mean", nullptr, rowMean, nullptr, rowMeanRows, true, false, true};

// Stage 0's texel at the pixel, declared a copy so that the target takes the
// source's buffer.
bool ownTexel(const DrawContext& context, const Fragment& fragment, FragmentOutput& out) {
  out.color[0] = context.samplers[0].texture.texel(fragment.x, fragment.y);
  return true;
}
void declareCopy(DrawContext& context) { context.copy = {0, false, false}; }
RowWindow ownRow(const DrawContext&, int stage, int y, double, double) {
  return stage == 0 ? RowWindow{y, y} : RowWindow{};
}
constexpr PixelProgram kOwnTexel{"own_texel", declareCopy, ownTexel, nullptr, ownRow, true};

class DeferredWork : public DeviceTest {
 protected:
  std::vector<std::uint8_t> randomTexels(UINT width, UINT height, std::mt19937& random) {
    std::vector<std::uint8_t> texels(std::size_t{width} * height * 4);
    for (std::uint8_t& byte : texels) byte = static_cast<std::uint8_t>(random());
    return texels;
  }

  void drawRowMean(IDirect3DTexture9* source, IDirect3DTexture9* target, int k) {
    const float constants[4] = {static_cast<float>(k), 0, 0, 0};
    ASSERT_EQ(device->SetShaderConstantF(0, constants, 1), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, source), D3D_OK);
    bindTarget(0, target);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  }

  struct Size {
    UINT width, height, lastHeight;
  };

  // A chain that reads ahead and behind, overwrites textures earlier draws
  // still read, copies into the middle of it and ends in a target of another
  // height; the bytes of its five textures afterwards.
  std::vector<std::vector<std::uint8_t>> chain(const test::DeviceOptions& options, Size size) {
    test::configureDevice(device.get(), options);
    std::mt19937 random(7);
    const UINT kWidth = size.width, kHeight = size.height;
    Ref<IDirect3DTexture9> a = target(kWidth, kHeight), b = target(kWidth, kHeight), c = target(kWidth, kHeight);
    Ref<IDirect3DTexture9> e = target(kWidth, kHeight);
    Ref<IDirect3DTexture9> d = target(kWidth, size.lastHeight);
    Ref<IDirect3DTexture9> replacement = staging(kWidth, kHeight);
    upload(a.get(), randomTexels(kWidth, kHeight, random));
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(replacement->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const std::vector<std::uint8_t> texels = randomTexels(kWidth, kHeight, random);
    for (UINT y = 0; y < kHeight; ++y)
      std::copy_n(texels.data() + y * kWidth * 4, kWidth * 4, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
    replacement->UnlockRect(0);

    device->SetVertexShader(&kPassThrough);
    device->SetPixelShader(&kRowMean);
    // Wrapped rows could be any row; clamped ones lie around the centres.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    drawRowMean(a.get(), b.get(), 0);
    EXPECT_EQ(device->UpdateTexture(replacement.get(), a.get()), D3D_OK); // a is still read above
    drawRowMean(a.get(), c.get(), 20); // far ahead: the copy above must run ahead too
    drawRowMean(c.get(), e.get(), -4);
    drawRowMean(e.get(), c.get(), 5); // c is still read above
    drawRowMean(e.get(), d.get(), -2);
    std::vector<std::vector<std::uint8_t>> bytes{readBack(a.get()), readBack(b.get()), readBack(c.get()),
                                                 readBack(d.get()), readBack(e.get())};
    EXPECT_EQ(device->EndScene(), D3D_OK);
    return bytes;
  }

  // A target of `width` x `height` texels of `value` in every byte.
  static std::vector<std::uint8_t> uniform(UINT width, UINT height, std::uint8_t value) {
    return std::vector<std::uint8_t>(std::size_t{width} * height * 4, value);
  }
};

TEST_F(DeferredWork, ChainsLeaveTheBytesOfCallsRunOneByOne) {
  bindQuad();
  // Work enough for every worker asked for, in many steps of a few rows
  // each, and in a single step, where most workers find nothing to run and
  // wait for the member before theirs; and a chain small enough for one.
  for (const Size size : {Size{64, 1024, 400}, Size{4096, 3, 2}, Size{17, 301, 120}}) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    const std::vector<std::vector<std::uint8_t>> atOnce = chain({1, test::ProgramPath::Fast, false}, size);
    for (int workers : {1, 2, 3, 8}) {
      SCOPED_TRACE(workers);
      const std::vector<std::vector<std::uint8_t>> chained = chain({workers, test::ProgramPath::Fast, true}, size);
      for (std::size_t t = 0; t < atOnce.size(); ++t) EXPECT_EQ(chained[t], atOnce[t]) << "texture " << t;
    }
  }
}

TEST_F(DeferredWork, DrawsOfComplementaryChannelsRunAsOneOnlyWhereTheirSourcesAgree) {
  bindQuad();
  constexpr UINT kWidth = 33, kHeight = 70;
  std::mt19937 random(11);
  const std::vector<std::uint8_t> picture = randomTexels(kWidth, kHeight, random);
  // As a red/cyan frame makes its views: the green and blue of a picture's
  // row means, a draw that stores one channel of that picture, then the
  // red of its row means, into the same texture. Only where that draw leaves
  // the green and blue alone and the two means are alike are they one draw.
  const struct {
    DWORD between; // the channel the draw between stores
    int laterOffset;
    bool merges;
  } cases[] = {{D3DCOLORWRITEENABLE_RED, 3, true},
               {D3DCOLORWRITEENABLE_GREEN, 3, false},
               {D3DCOLORWRITEENABLE_RED, 4, false}};
  const auto run = [&](const test::DeviceOptions& options, DWORD between, int laterOffset, long long& moved) {
    test::configureDevice(device.get(), options);
    Ref<IDirect3DTexture9> source = target(kWidth, kHeight), picked = target(kWidth, kHeight);
    Ref<IDirect3DTexture9> views = target(kWidth, kHeight);
    upload(source.get(), picture);
    device->SetVertexShader(&kPassThrough);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    const test::DeviceTraffic before = test::deviceTraffic();
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    device->SetPixelShader(&kOwnTexel);
    device->SetTexture(0, source.get());
    bindTarget(0, picked.get());
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK); // picked shares the source's bytes
    device->SetPixelShader(&kChannelRowMean);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
    drawRowMean(picked.get(), views.get(), 3);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_EQ(device->SetShaderConstantF(0, colour, 1), D3D_OK);
    device->SetPixelShader(&kFill);
    device->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, between);
    bindTarget(0, picked.get());
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->SetPixelShader(&kChannelRowMean);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    drawRowMean(picked.get(), views.get(), laterOffset);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, kEveryChannel);
    std::vector<std::vector<std::uint8_t>> bytes{readBack(views.get()), readBack(picked.get()), readBack(source.get())};
    const test::DeviceTraffic after = test::deviceTraffic();
    moved = (after.bytesRead - before.bytesRead) + (after.bytesWritten - before.bytesWritten);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    return bytes;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << c.between << ", offset " << c.laterOffset);
    long long oneByOne = 0;
    const std::vector<std::vector<std::uint8_t>> expected =
        run({1, test::ProgramPath::Fast, false}, c.between, c.laterOffset, oneByOne);
    for (int workers : {1, 3}) {
      SCOPED_TRACE(workers);
      long long queued = 0;
      EXPECT_EQ(run({workers, test::ProgramPath::Fast, true}, c.between, c.laterOffset, queued), expected);
      // A draw merged away moves none of its bytes.
      if (c.merges) EXPECT_LT(queued, oneByOne);
      else EXPECT_EQ(queued, oneByOne);
    }
  }
}

TEST_F(DeferredWork, LocksAndReleasesComeAfterTheCallsBeforeThem) {
  bindQuad();
  constexpr UINT kWidth = 9, kHeight = 40;
  test::configureDevice(device.get(), {3, test::ProgramPath::Fast, true});
  // A dynamic texture, read by a queued draw, then locked and rewritten and
  // released: the draw reads what it held at the draw.
  Ref<IDirect3DTexture9> dynamic = texture(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
  const auto fill = [&](IDirect3DTexture9* texture, std::uint8_t value) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kHeight; ++y)
      std::fill_n(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, kWidth * 4, value);
    texture->UnlockRect(0);
  };
  fill(dynamic.get(), 0x40);
  Ref<IDirect3DTexture9> drawn = target(kWidth, kHeight), copied = target(kWidth, kHeight);
  Ref<IDirect3DTexture9> source = staging(kWidth, kHeight);
  fill(source.get(), 0x30);

  device->SetVertexShader(&kPassThrough);
  device->SetPixelShader(&kRowMean);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  drawRowMean(dynamic.get(), drawn.get(), 1);
  ASSERT_EQ(device->UpdateTexture(source.get(), copied.get()), D3D_OK);
  fill(dynamic.get(), 0xc0);
  fill(source.get(), 0xd0);
  device->SetTexture(0, nullptr);
  dynamic.reset();
  source.reset();
  // The mean of two texels of 0x40 is 0x40.
  EXPECT_EQ(readBack(drawn.get()), uniform(kWidth, kHeight, 0x40));
  EXPECT_EQ(readBack(copied.get()), uniform(kWidth, kHeight, 0x30));
  ASSERT_EQ(device->EndScene(), D3D_OK);
}

} // namespace
} // namespace sw::testing
