/*
 * Wraps a software device and one quad so that a test can draw a pixel program with a few calls.
 * Constants, textures and sampler states set through the runner go straight to the device and stay
 * there for later draws; a draw then looks up both programs, sets them and the targets, and draws
 * the quad inside a scene of its own. Device calls are checked with test expectations, so a
 * failing one is reported in the running test and not returned to the caller.
 */
#include "tests/support/pass_runner.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_store.h"
#include "platform/software_device.h"

namespace test {

namespace {

// Position as three floats and one texture coordinate pair: 5 floats of 4 bytes make the stride of
// 20, which must match the rows of kFullScreenQuad.
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr UINT kQuadStride = 20;

bool linearStage(int stage) {
  return stage == fx::sampler::texImg0 || stage == fx::sampler::texImg1 || stage == fx::sampler::texImg2;
}

// The two samplers of the display textures set point mip filtering and leave
// the addressing to the device; the others set clamped addressing.
bool leavesAddressing(int stage) {
  return stage == fx::sampler::tex_show_point || stage == fx::sampler::RGBSampler;
}

} // namespace

Ref<IDirect3DVertexBuffer9> makeQuad(IDirect3DDevice9* device) {
  Ref<IDirect3DVertexBuffer9> quad;
  EXPECT_EQ(device->CreateVertexBuffer(sizeof kFullScreenQuad, D3DUSAGE_DYNAMIC, kQuadFvf, D3DPOOL_DEFAULT,
                                       quad.out(), nullptr),
            D3D_OK);
  void* data = nullptr;
  // Discarding on lock is only valid for a buffer created as dynamic, as this one is above.
  if (quad && quad->Lock(0, sizeof kFullScreenQuad, &data, D3DLOCK_DISCARD) == D3D_OK) {
    std::memcpy(data, kFullScreenQuad, sizeof kFullScreenQuad);
    quad->Unlock();
  }
  return quad;
}

PassRunner::PassRunner(const sw::test::DeviceOptions& options) : options_(options), device_(makeDevice(options)) {
  if (device_) quad_ = makeQuad(device_.get());
}

// Keeps options_ in step with the device, since drawBothForms reads it to know the worker count
// and what to restore.
void PassRunner::configure(const sw::test::DeviceOptions& options) {
  options_ = options;
  sw::test::configureDevice(device(), options);
}

Ref<IDirect3DTexture9> PassRunner::upload(const TexelImage& image) {
  Ref<IDirect3DTexture9> texture = makeTexture(device(), image.width, image.height, image.format);
  if (texture) writeTexture(device(), texture.get(), image);
  return texture;
}

Ref<IDirect3DTexture9> PassRunner::target(int width, int height, D3DFORMAT format) {
  return makeTexture(device(), width, height, format);
}

TexelImage PassRunner::read(IDirect3DTexture9* texture) { return readTexture(device(), texture); }

void PassRunner::setFloat(int reg, float value) { setFloats(reg, {value}); }

void PassRunner::setFloats(int reg, std::initializer_list<float> values) {
  const std::vector<float> copy(values);
  EXPECT_EQ(device_->SetShaderConstantF(static_cast<UINT>(reg), copy.data(), static_cast<UINT>(copy.size())),
            D3D_OK);
}

// A size of 8 x 4 gives (8, 4, 0.125, 0.25). Both sides must be nonzero because of the divisions.
void PassRunner::setSize(int reg, int width, int height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  setFloats(reg, {w, h, 1.0f / w, 1.0f / h});
}

void PassRunner::bind(int stage, IDirect3DTexture9* texture) {
  const DWORD index = static_cast<DWORD>(stage);
  EXPECT_EQ(device_->SetTexture(index, texture), D3D_OK);
  const DWORD filter = linearStage(stage) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  EXPECT_EQ(device_->SetSamplerState(index, D3DSAMP_MINFILTER, filter), D3D_OK);
  EXPECT_EQ(device_->SetSamplerState(index, D3DSAMP_MAGFILTER, filter), D3D_OK);
  // A stage in the first branch keeps whatever addressing was set on it before; the others are set
  // to clamp on each bind.
  if (leavesAddressing(stage)) {
    EXPECT_EQ(device_->SetSamplerState(index, D3DSAMP_MIPFILTER, D3DTEXF_POINT), D3D_OK);
  } else {
    EXPECT_EQ(device_->SetSamplerState(index, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    EXPECT_EQ(device_->SetSamplerState(index, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP), D3D_OK);
  }
}

void PassRunner::draw(std::string_view pixelProgram, std::span<IDirect3DTexture9* const> targets,
                      std::string_view vertexStage) {
  const sw::PixelProgram* pixel = sw::findPixelProgram(pixelProgram);
  const sw::VertexProgram* vertex = sw::findVertexProgram(vertexStage);
  // An unknown name ends this function before any device state changes, so nothing is drawn. The
  // caller goes on running, with the failure recorded.
  ASSERT_NE(pixel, nullptr) << pixelProgram;
  ASSERT_NE(vertex, nullptr) << vertexStage;
  EXPECT_EQ(device_->SetPixelShader(pixel), D3D_OK);
  EXPECT_EQ(device_->SetVertexShader(vertex), D3D_OK);
  setTargets(targets);
  drawQuad();
}

void PassRunner::setTargets(std::span<IDirect3DTexture9* const> targets) {
  DWORD index = 0;
  for (IDirect3DTexture9* texture : targets) {
    Ref<IDirect3DSurface9> surface;
    ASSERT_EQ(texture->GetSurfaceLevel(0, surface.out()), D3D_OK);
    EXPECT_EQ(device_->SetRenderTarget(index++, surface.get()), D3D_OK);
  }
  // Continues from the first slot not filled above, so that a draw with one target after a draw
  // with several does not keep the earlier ones bound.
  for (; index < sw::kMaxRenderTargets; ++index) EXPECT_EQ(device_->SetRenderTarget(index, nullptr), D3D_OK);
}

void PassRunner::drawQuad() {
  // The scene object lives until the end of this function, so EndScene comes after the draw. Two
  // triangles of a strip use the quad's four vertices.
  QuadScene scene(device(), quad_.get());
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
}

PassRunner::BothForms PassRunner::drawBothForms(std::string_view pixelProgram, IDirect3DTexture9* target) {
  const D3DSURFACE_DESC desc = levelDesc(target);
  // The marker takes its size and format from the target, so it covers every pixel whatever the
  // format.
  TexelImage marker(static_cast<int>(desc.Width), static_cast<int>(desc.Height), desc.Format);
  for (std::uint8_t& byte : marker.bytes) byte = 0xA5;
  // Copied first because configure overwrites options_ on each pass of the loop.
  const sw::test::DeviceOptions kept = options_;
  BothForms results;
  for (const sw::test::ProgramPath path : {sw::test::ProgramPath::Fast, sw::test::ProgramPath::Reference}) {
    configure({kept.workers, path});
    // Written again before each form: otherwise a pixel that the reference form leaves out would
    // still show the span form's result, and the two would seem to agree.
    writeTexture(device(), target, marker);
    draw(pixelProgram, {target});
    (path == sw::test::ProgramPath::Fast ? results.span : results.reference) = read(target);
  }
  configure(kept);
  return results;
}

// The device and quad are borrowed and the device must outlive this object, whose destructor calls
// it again.
QuadScene::QuadScene(IDirect3DDevice9* device, IDirect3DVertexBuffer9* quad) : device_(device) {
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->SetFVF(kQuadFvf), D3D_OK);
  EXPECT_EQ(device_->SetStreamSource(0, quad, 0, kQuadStride), D3D_OK);
}

QuadScene::~QuadScene() { EXPECT_EQ(device_->EndScene(), D3D_OK); }

} // namespace test
