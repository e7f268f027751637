// The software device's cost per draw: dispatch overhead on tiny and small
// draws (a 128 x 128 draw of a cheap program stays on the caller once the
// device has learnt its cost), throughput of frame-size draws, and the
// frame-size transfers on one worker and on all, and a frame's upload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/program.h"
#include "platform/software_device.h"
#include "platform/texel_kernels.h"

namespace {

// The input is one vertex of five floats, position then texture coordinates, as the 20-byte stride
// set in Scene lays it out. With w fixed at 1.0 the perspective divide changes nothing, so the
// buffer holds final clip-space positions.
void passThrough(const float*, const float* input, sw::Vertex& output) {
  output = {input[0], input[1], input[2], 1.0, input[3], input[4]};
}
constexpr sw::VertexProgram kPassThrough{"pass_through", passThrough};

// The one-pixel form of the gradient. It has to give the same colour as constantSpan, since
// kGradient offers both as one program.
bool constantPixel(const sw::DrawContext&, const sw::Fragment& f, sw::FragmentOutput& out) {
  out.color[0] = {static_cast<float>(f.u), static_cast<float>(f.v), 0.5f, 1.0f};
  return true;
}
void constantSpan(const sw::DrawContext&, const sw::Span& span, const sw::SpanTargets& targets) {
  sw::float4* colors = targets.scratch[0];
  // x1 is exclusive, and the scratch row counts from the start of the span, not of the target: for
  // a span from 10 to 14, pixels 10 to 13 land in colors[0] to colors[3], and storeSpan puts them
  // back at 10.
  for (int x = span.x0; x < span.x1; ++x)
    colors[x - span.x0] = {static_cast<float>(span.u(x)), static_cast<float>(span.v(x)), 0.5f, 1.0f};
  sw::storeSpan(targets.rows[0], span.x0, span.x1, colors);
}
constexpr sw::PixelProgram kGradient{"gradient", nullptr, constantPixel, constantSpan};

// Reads a frame-size texture bilinearly, as the view passes do.
bool linearPixel(const sw::DrawContext& context, const sw::Fragment& f, sw::FragmentOutput& out) {
  out.color[0] = context.samplers[0].sample(f.u, f.v);
  return true;
}
// Both linear forms read sampler 0, so the texture and filter that Scene sets on stage 0 have to
// be in place before a draw. The gradient programs read no sampler, so for them that texture is
// bound but idle.
void linearSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  sw::float4* colors = targets.scratch[0];
  for (int x = span.x0; x < span.x1; ++x) colors[x - span.x0] = context.samplers[0].sample(span.u(x), span.v(x));
  sw::storeSpan(targets.rows[0], span.x0, span.x1, colors);
}
constexpr sw::PixelProgram kLinear{"linear", nullptr, linearPixel, linearSpan};

// Owns the device and all it draws with. Construction leaves everything bound and a scene open, so
// a benchmark's timed loop holds nothing but the calls it measures.
struct Scene {
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexBuffer9* quad = nullptr;
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* source = nullptr;

  Scene(int workers, UINT width, UINT height, const sw::PixelProgram& program) {
    // Each call runs at once, so that every timed iteration holds its own work.
    device = sw::createSoftwareDevice({workers, sw::test::ProgramPath::Fast, false});
    // Four vertices of x, y, z, u, v in strip order: top left, top right, bottom left, bottom
    // right. The two triangles share the diagonal and cover the whole target, with v = 0 at the
    // top.
    const float vertices[20] = {-1, 1, 0.5f, 0, 0, 1, 1, 0.5f, 1, 0, -1, -1, 0.5f, 0, 1, 1, -1, 0.5f, 1, 1};
    device->CreateVertexBuffer(sizeof vertices, D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_DEFAULT, &quad,
                               nullptr);
    void* data = nullptr;
    // A size of 0 locks the whole buffer. Discarding is fine because all 80 bytes are rewritten.
    quad->Lock(0, 0, &data, D3DLOCK_DISCARD);
    std::memcpy(data, vertices, sizeof vertices);
    quad->Unlock();
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    // The stride has to agree with the vertex format: 12 bytes of position and 8 of texture
    // coordinates make 20.
    device->SetStreamSource(0, quad, 0, 20);
    device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                          nullptr);
    device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &source,
                          nullptr);
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    device->SetRenderTarget(0, surface);
    // GetSurfaceLevel handed out a reference of its own; it is given back here, and target keeps
    // the texture itself alive until the destructor.
    surface->Release();
    device->SetTexture(0, source);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetVertexShader(&kPassThrough);
    device->SetPixelShader(&program);
    device->BeginScene();
  }
  // Undoes the constructor: the scene is closed while its resources still exist, and the device
  // goes after everything it created.
  ~Scene() {
    device->EndScene();
    source->Release();
    target->Release();
    quad->Release();
    device->Release();
  }
};

void drawLoop(benchmark::State& state, UINT width, UINT height, const sw::PixelProgram& program) {
  Scene scene(static_cast<int>(state.range(0)), width, height, program);
  for (auto _ : state) scene.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // Items are target pixels, so the rate reads as pixels per second: 2,073,600 for each 1920 x
  // 1080 draw. The 64-bit iteration count comes first, which keeps the product from wrapping in 32
  // bits.
  state.SetItemsProcessed(state.iterations() * width * height);
}

void BM_TinyDraw(benchmark::State& state) { drawLoop(state, 1, 1, kGradient); }
void BM_SmallestParallelDraw(benchmark::State& state) { drawLoop(state, 128, 128, kGradient); }
void BM_FrameDraw(benchmark::State& state) { drawLoop(state, 1920, 1080, kGradient); }
void BM_FrameLinearSample(benchmark::State& state) { drawLoop(state, 1920, 1080, kLinear); }

// UpdateTexture and GetRenderTargetData of a 1920 x 1080 frame.
void BM_FrameTransfers(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), 1920, 1080, kGradient);
  IDirect3DTexture9* staging = nullptr;
  // One system-memory texture serves both directions, as the source of the upload and the
  // destination of the readback. It has the size and format of the scene's textures because both
  // calls copy texel for texel.
  scene.device->CreateTexture(1920, 1080, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr);
  IDirect3DSurface9* from = nullptr;
  IDirect3DSurface9* to = nullptr;
  scene.target->GetSurfaceLevel(0, &from);
  staging->GetSurfaceLevel(0, &to);
  for (auto _ : state) {
    scene.device->UpdateTexture(staging, scene.source);
    scene.device->GetRenderTargetData(from, to);
  }
  // Two transfers of 4-byte texels: 2 x 1920 x 1080 x 4 = 16,588,800 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * 1920 * 1080 * 4);
  to->Release();
  from->Release();
  staging->Release();
}

// A frame's upload as the converter makes it: the host expands bitmap rows
// into a system-memory texture, which UpdateTexture then copies on the
// device's workers; sizes 1920 x 1080 and 3840 x 2160.
void BM_FrameUpload(benchmark::State& state) {
  const auto width = static_cast<UINT>(state.range(1));
  // Exact in integers for the registered widths: 1920 gives 1080 and 3840 gives 2160.
  const auto height = width * 9 / 16;
  Scene scene(static_cast<int>(state.range(0)), width, height, kGradient);
  IDirect3DTexture9* staging = nullptr;
  scene.device->CreateTexture(width, height, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr);
  std::vector<std::uint8_t> bitmap(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i * 7);
  const sw::TexelKernels& kernels = sw::texelKernels();
  for (auto _ : state) {
    D3DLOCKED_RECT locked{};
    staging->LockRect(0, &locked, nullptr, 0);
    for (UINT y = 0; y < height; ++y)
      kernels.expandRow(bitmap.data() + std::size_t{y} * width * 3,
                        static_cast<std::uint8_t*>(locked.pBits) + std::ptrdiff_t{y} * locked.Pitch,
                        static_cast<int>(width));
    // The lock has to end before UpdateTexture reads the texture, so each iteration locks and
    // unlocks afresh, as a real frame would.
    staging->UnlockRect(0);
    scene.device->UpdateTexture(staging, scene.source);
  }
  // Seven bytes a pixel: 3 of the bitmap that are expanded and 4 of the texel that is then copied.
  state.SetBytesProcessed(state.iterations() * width * height * 7);
  staging->Release();
}

BENCHMARK(BM_TinyDraw)->Arg(0);
BENCHMARK(BM_SmallestParallelDraw)->Arg(1)->Arg(0);
// Wall-clock time is needed here: by default the library counts the CPU time of the calling
// thread, which leaves out work done on the device's other threads.
BENCHMARK(BM_FrameDraw)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_FrameLinearSample)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_FrameTransfers)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->UseRealTime();
// The first argument is the worker count, the second the frame width.
BENCHMARK(BM_FrameUpload)->Args({1, 1920})->Args({0, 1920})->Args({0, 3840})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
