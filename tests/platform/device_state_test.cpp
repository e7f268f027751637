// Default state, state round trips, and what a draw needs before it runs.
#include <gtest/gtest.h>

#include <functional>

#include "tests/platform/device_fixture.h"

namespace sw::testing {
namespace {

using DeviceState = DeviceTest;

// White with full alpha, so each byte of a covered A8R8G8B8 texel becomes 255.
bool opaque(const DrawContext&, const Fragment&, FragmentOutput& out) {
  out.color[0] = {1, 1, 1, 1};
  return true;
}
constexpr PixelProgram kOpaque{"opaque", nullptr, opaque, nullptr};

TEST_F(DeviceState, DefaultsAndRoundTrips) {
  // Starts at a value that none of the defaults has, so a getter that writes nothing cannot pass
  // the first check.
  DWORD value = 99;
  ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK);
  EXPECT_EQ(value, 1u);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
  EXPECT_EQ(value, 0u);
  device->GetRenderState(D3DRS_ALPHATESTENABLE, &value);
  EXPECT_EQ(value, 0u);
  // A state given by number alone must still store its value and return it.
  ASSERT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(174), 5), D3D_OK);
  device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(174), &value);
  EXPECT_EQ(value, 5u);
  // Zero because this test never binds the quad, which would set a format.
  device->GetFVF(&value);
  EXPECT_EQ(value, 0u);

  const struct {
    D3DSAMPLERSTATETYPE type;
    DWORD initial;
  } samplerDefaults[] = {{D3DSAMP_MINFILTER, D3DTEXF_POINT}, {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
                         {D3DSAMP_MIPFILTER, D3DTEXF_NONE},  {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
                         {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP}};
  for (const auto& d : samplerDefaults) {
    // Asks the highest stage, so defaults that were filled in for the lower stages alone would be
    // noticed.
    ASSERT_EQ(device->GetSamplerState(kSamplerStages - 1, d.type, &value), D3D_OK);
    EXPECT_EQ(value, d.initial) << d.type;
  }
  ASSERT_EQ(device->SetSamplerState(2, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
  device->GetSamplerState(2, D3DSAMP_ADDRESSV, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTADDRESS_CLAMP));
  // Stages count from 0, so kSamplerStages itself is the first invalid one; SetTexture below has
  // the same limit.
  EXPECT_EQ(device->SetSamplerState(kSamplerStages, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, 2), D3DERR_INVALIDCALL) << "unsupported mode";
  EXPECT_EQ(device->SetTexture(kSamplerStages, nullptr), D3DERR_INVALIDCALL);

  // Filled with nines so that the zeros read back must have been written by the call.
  float registers[4] = {9, 9, 9, 9};
  ASSERT_EQ(device->GetShaderConstantF(kShaderConstantCount - 4, registers, 4), D3D_OK);
  for (float r : registers) EXPECT_EQ(r, 0.0f);
  const float set[2] = {1.5f, -2.0f};
  ASSERT_EQ(device->SetShaderConstantF(10, set, 2), D3D_OK);
  device->GetShaderConstantF(10, registers, 2);
  EXPECT_EQ(registers[0], 1.5f);
  EXPECT_EQ(registers[1], -2.0f);
  // The start is valid but the second register lies one past the end, so the whole range has to be
  // checked.
  EXPECT_EQ(device->SetShaderConstantF(kShaderConstantCount - 1, set, 2), D3DERR_INVALIDCALL);
  // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, which a check of the plain sum against the
  // register count would accept.
  EXPECT_EQ(device->GetShaderConstantF(0xFFFFFFFFu, registers, 2), D3DERR_INVALIDCALL);

  // Starts non-null, so the null must come from the device; the pixel program below starts null
  // for the opposite reason.
  const VertexProgram* vertex = &kPassThrough;
  device->GetVertexShader(&vertex);
  EXPECT_EQ(vertex, nullptr);
  ASSERT_EQ(device->SetPixelShader(&kOpaque), D3D_OK);
  const PixelProgram* pixel = nullptr;
  device->GetPixelShader(&pixel);
  EXPECT_EQ(pixel, &kOpaque);
}

TEST_F(DeviceState, ScenesDoNotNest) {
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // The refused call must leave the first scene open, or the EndScene below would fail.
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(DeviceState, DrawNeedsSceneProgramsStreamAndFormat) {
  bindQuad();
  device->SetVertexShader(&kPassThrough);
  device->SetPixelShader(&kOpaque);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL) << "outside a scene";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // Each case breaks one requirement, in the state or in the arguments. The buffer holds vertices
  // 0 to 3 in 80 bytes. A strip of 2 from vertex 1 needs vertices 1 to 4; a list of 2 needs 6
  // vertices; an offset of 4 makes the last vertex end at byte 84; a stride of 16 is less than the
  // 20 bytes of a vertex.
  const struct {
    const char* why;
    std::function<void()> spoil;
    D3DPRIMITIVETYPE type;
    UINT start, count;
  } cases[] = {
      {"no vertex program", [&] { device->SetVertexShader(nullptr); }, D3DPT_TRIANGLESTRIP, 0, 2},
      {"no pixel program", [&] { device->SetPixelShader(nullptr); }, D3DPT_TRIANGLESTRIP, 0, 2},
      {"other vertex format", [&] { device->SetFVF(D3DFVF_XYZ); }, D3DPT_TRIANGLESTRIP, 0, 2},
      {"stride below a vertex", [&] { device->SetStreamSource(0, quad.get(), 0, 16); }, D3DPT_TRIANGLESTRIP, 0, 2},
      {"no stream", [&] { device->SetStreamSource(0, nullptr, 0, 20); }, D3DPT_TRIANGLESTRIP, 0, 2},
      {"vertices beyond the buffer", [] {}, D3DPT_TRIANGLESTRIP, 1, 2},
      {"offset beyond the buffer", [&] { device->SetStreamSource(0, quad.get(), 4, 20); }, D3DPT_TRIANGLESTRIP, 0, 2},
      {"list longer than the buffer", [] {}, D3DPT_TRIANGLELIST, 0, 2},
      {"no primitives", [] {}, D3DPT_TRIANGLESTRIP, 0, 0},
      {"unknown primitive", [] {}, static_cast<D3DPRIMITIVETYPE>(1), 0, 2},
      {"buffer locked", [&] {
         void* data;
         // Left locked on purpose: the loop unlocks the buffer after the draw has been refused.
         quad->Lock(0, 0, &data, 0);
       }, D3DPT_TRIANGLESTRIP, 0, 2},
  };
  for (const auto& c : cases) {
    c.spoil();
    EXPECT_EQ(device->DrawPrimitive(c.type, c.start, c.count), D3DERR_INVALIDCALL) << c.why;
    // Undoes whatever the case broke, so the next one starts from a state that can draw. Only the
    // locked case has a lock to end here; the result is ignored for the others.
    quad->Unlock();
    device->SetVertexShader(&kPassThrough);
    device->SetPixelShader(&kOpaque);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->SetStreamSource(0, quad.get(), 0, sizeof(QuadVertex));
  }
  // Shows that the state restored by the loop does draw, so the refusals came from what each case
  // broke.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3D_OK) << "vertices 1 to 3";
  device->EndScene();

  // The draws went to the back buffer, which is not lockable: copy it out.
  Ref<IDirect3DSurface9> backBuffer;
  ASSERT_EQ(device->GetRenderTarget(0, backBuffer.out()), D3D_OK);
  // Has to match the size of the back buffer for the copy to be accepted.
  Ref<IDirect3DTexture9> host = staging(64, 64);
  Ref<IDirect3DSurface9> hostSurface;
  host->GetSurfaceLevel(0, hostSurface.out());
  ASSERT_EQ(device->GetRenderTargetData(backBuffer.get(), hostSurface.get()), D3D_OK);
  D3DLOCKED_RECT locked{};
  hostSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  // The first byte of the last texel, at row 63, column 63. Both draws reach that corner, and
  // white makes it 255.
  EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits)[63 * locked.Pitch + 63 * 4], 255);
  hostSurface->UnlockRect();
}

} // namespace
} // namespace sw::testing
