// Pixels per second of the frame-size passes at 1920 x 1080 (the analysis
// passes at their own 128 x 90 and 64 x 45), each with its span form at
// every instruction-set level and its reference form, on one worker and on
// every hardware thread; and of each row kernel of the device at every
// level. The constants are those the converter sets for a 1920 x 1080
// stream at depth 100.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "effect/parameters.h"
#include "platform/program_store.h"
#include "platform/software_device.h"
#include "platform/texel_kernels.h"
#include "tests/programs/row_kernel_cases.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One row of the table: a program with the source it reads and the target it fills. BM_FramePass
// builds all its resources from these fields.
struct Pass {
  // Looked up with findPixelProgram and also used as the label, so it has to match the program
  // store's name exactly.
  const char* program;
  D3DFORMAT sourceFormat;
  int sourceWidth, sourceHeight;
  D3DFORMAT targetFormat;
  int targetWidth, targetHeight;
  int stages[2]; // sampler stages the source is bound to, -1 for none
  // The channels stored, as a red/cyan frame's views store them.
  DWORD writeMask = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                    D3DCOLORWRITEENABLE_ALPHA;
};

// The position in this table is the benchmark's first argument, so inserting an entry renumbers
// the cases after it. The last three entries repeat programs from above with part of the channels
// masked off, to show what a partial store costs.
const Pass kPasses[] = {
    {"input_texture_tech/P1", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texPoint, -1}},
    {"input_texture_tech/P2", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texPoint, -1}},
    {"downscale_tex_tech/P0", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A16B16G16R16F, 128, 90,
     {fx::sampler::texImg0, -1}},
    {"pack2x2_tech/P0", D3DFMT_A16B16G16R16F, 128, 90, D3DFMT_A16B16G16R16F, 64, 45, {fx::sampler::texPoint, -1}},
    {"stereo_dualview_synthesis/P0", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, -1}},
    {"stereo_dualview_synthesis/P1", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, -1}},
    {"crop_screen_tech/P1", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, -1}},
    {"syn_red_cyan_for_kos_tech/P0", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, fx::sampler::texImg1}},
    {"syn_sxs_for_kos_tech/P0", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texPoint0, fx::sampler::texPoint1}},
    {"stereo_dualview_synthesis/P1", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, -1}, D3DCOLORWRITEENABLE_RED},
    {"crop_screen_tech/P1", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, -1}, D3DCOLORWRITEENABLE_RED},
    {"crop_screen_tech/P1", D3DFMT_A8R8G8B8, kWidth, kHeight, D3DFMT_A8R8G8B8, kWidth, kHeight,
     {fx::sampler::texImg0, -1}, D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE},
};

// Strip order, each vertex x, y, z, u, v: 20 bytes, the stride given to SetStreamSource below.
constexpr float kQuad[4][5] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};

// The texImg stages are sampled bilinearly and the other stages with point filtering; BM_FramePass
// picks the filter from this.
bool linearStage(int stage) { return stage == fx::sampler::texImg0 || stage == fx::sampler::texImg1; }

// A render target filled with random bytes through a system-memory texture.
IDirect3DTexture9* randomTexture(IDirect3DDevice9* device, int width, int height, D3DFORMAT format) {
  // The random texels are written to this staging texture and then uploaded, since the render
  // target lives in the default pool. The caller owns the returned texture and has to check it for
  // null.
  IDirect3DTexture9* staging = nullptr;
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(width, height, 1, D3DUSAGE_DYNAMIC, format, D3DPOOL_SYSTEMMEM, &staging, nullptr)))
    return nullptr;
  D3DLOCKED_RECT locked{};
  if (SUCCEEDED(staging->LockRect(0, &locked, nullptr, 0))) {
    // The fixed seed gives every level and form of a pass the same source, so their times can be
    // compared.
    std::mt19937 random(1);
    const int rowBytes = width * sw::bytesPerTexel(format);
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
      // Half-float texels are drawn as numbers from 0 to 1 and then converted. Raw random bytes
      // would also form infinities and NaNs, which are no picture data. A texel is four halves,
      // hence width * 4.
      if (format == D3DFMT_A16B16G16R16F) {
        auto* halves = reinterpret_cast<std::uint16_t*>(row);
        for (int n = 0; n < width * 4; ++n)
          halves[n] = sw::floatToHalf(std::uniform_real_distribution<float>(0, 1)(random));
      } else {
        for (int n = 0; n < rowBytes; ++n) row[n] = static_cast<std::uint8_t>(random());
      }
    }
    staging->UnlockRect(0);
  }
  if (SUCCEEDED(device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture,
                                      nullptr)))
    device->UpdateTexture(staging, texture);
  staging->Release();
  return texture;
}

void setFloats(IDirect3DDevice9* device, int reg, std::initializer_list<float> values) {
  device->SetShaderConstantF(static_cast<UINT>(reg), values.begin(), static_cast<UINT>(values.size()));
}

// Packs a size with its reciprocals, so that a program can step by one texel without dividing: 128
// x 90 becomes 128, 90, 0.0078125 and about 0.0111.
void setSize(IDirect3DDevice9* device, int reg, int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  setFloats(device, reg, {w, h, 1.0f / w, 1.0f / h});
}

// Arguments: the pass, workers (0 = every hardware thread), 1 for the
// reference forms, the instruction-set level the row kernels are capped at.
void BM_FramePass(benchmark::State& state) {
  const auto level = static_cast<sw::InstructionSet>(state.range(3));
  // A null table means that this machine cannot run the level. The test stands before the cap is
  // set, so a skipped case leaves no cap behind.
  if (sw::texelKernelsAt(level) == nullptr) {
    state.SkipWithError("level not run by this machine");
    return;
  }
  sw::test::capInstructionSet(level);
  const Pass& pass = kPasses[state.range(0)];
  const sw::test::ProgramPath path =
      state.range(2) != 0 ? sw::test::ProgramPath::Reference : sw::test::ProgramPath::Fast;
  IDirect3DDevice9* device = sw::createSoftwareDevice({static_cast<int>(state.range(1)), path});
  if (device == nullptr) {
    state.SkipWithError("no device");
    return;
  }
  // The mask appears in the label only when some channel is off: red alone reads "mask 1", green
  // with blue "mask 6". Without it, entries that share a program could not be told apart.
  state.SetLabel(std::string(pass.program) + (pass.writeMask == 0xf ? "" : " mask " + std::to_string(pass.writeMask)) +
                 (path == sw::test::ProgramPath::Fast ? std::string(" span ") + sw::instructionSetName(level)
                                                      : std::string(" reference")));

  IDirect3DTexture9* source = randomTexture(device, pass.sourceWidth, pass.sourceHeight, pass.sourceFormat);
  IDirect3DTexture9* target = nullptr;
  device->CreateTexture(pass.targetWidth, pass.targetHeight, 1, D3DUSAGE_RENDERTARGET, pass.targetFormat,
                        D3DPOOL_DEFAULT, &target, nullptr);
  IDirect3DVertexBuffer9* quad = nullptr;
  device->CreateVertexBuffer(sizeof kQuad, D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_DEFAULT, &quad,
                             nullptr);
  // Both outcomes meet again at the releases below, which test each pointer because any of the
  // three may be null here.
  if (source == nullptr || target == nullptr || quad == nullptr) {
    state.SkipWithError("resources");
  } else {
    void* data = nullptr;
    quad->Lock(0, sizeof kQuad, &data, D3DLOCK_DISCARD);
    std::memcpy(data, kQuad, sizeof kQuad);
    quad->Unlock();

    // The texdim each pass runs with in the converter; rtdim of the target.
    if (pass.targetWidth == kWidth) setSize(device, fx::reg::texdim, pass.sourceWidth, pass.sourceHeight);
    else setSize(device, fx::reg::texdim, 128, 90);
    // Both sizes are 1920 x 1080 for the full-size passes. For the packing pass they differ:
    // texdim is 128 x 90 and rtdim 64 x 45. The downscale pass gets 128 x 90 for both, although
    // its source is a full frame.
    setSize(device, fx::reg::rtdim, pass.targetWidth, pass.targetHeight);
    // These constants are set for every pass alike, so one setup serves the whole table; they keep
    // their full-HD values for the small analysis targets too.
    setFloats(device, fx::reg::crop_screen, {65, 37, 1790, 1006});
    setFloats(device, fx::reg::motion_stable_pos, {672, 1080});
    setFloats(device, fx::reg::offset_range, {static_cast<float>(std::tan(0.06f))});
    setFloats(device, fx::reg::gFlatDilation, {8});
    for (const int stage : pass.stages) {
      // Has to come before the device calls: -1 marks an unused slot and is no valid stage.
      if (stage < 0) continue;
      const DWORD filter = linearStage(stage) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      // Passes with two stages read the same texture through both, so their two inputs are
      // identical.
      device->SetTexture(stage, source);
      device->SetSamplerState(stage, D3DSAMP_MINFILTER, filter);
      device->SetSamplerState(stage, D3DSAMP_MAGFILTER, filter);
      device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    device->SetRenderTarget(0, surface);
    surface->Release();
    // Channels outside the mask keep what the target already held.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, pass.writeMask);
    // Both programs are looked up by name once, outside the timed loop.
    device->SetPixelShader(sw::findPixelProgram(pass.program));
    device->SetVertexShader(sw::findVertexProgram("common"));
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->SetStreamSource(0, quad, 0, 20);
    device->BeginScene();
    for (auto _ : state) {
      if (FAILED(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2))) {
        state.SkipWithError("draw failed");
        // After SkipWithError the loop has to be left by hand; the library does not end it.
        break;
      }
    }
    device->EndScene();
    // Counts target pixels, not source texels: 2,073,600 a draw at full size, but 11,520 for the
    // downscale pass and 2,880 for the packing pass. Rates of passes with different targets are
    // thus per pixel written.
    state.SetItemsProcessed(state.iterations() * pass.targetWidth * pass.targetHeight);
  }
  if (quad != nullptr) quad->Release();
  if (target != nullptr) target->Release();
  if (source != nullptr) source->Release();
  device->Release();
  // Count lies past the last level and so lifts the cap; otherwise this case's level would carry
  // over into the next one.
  sw::test::capInstructionSet(sw::InstructionSet::Count);
}

void passArguments(benchmark::internal::Benchmark* benchmark) {
  // Runs while the benchmarks are registered, before main. With L levels each pass gets L + 3
  // cases: L span cases and one reference case on one worker, then one of each on all workers.
  for (int pass = 0; pass < static_cast<int>(std::size(kPasses)); ++pass)
    for (const int workers : {1, 0}) {
      // Every level on one worker, where the kernels' own speed shows.
      for (int level = 0; level < static_cast<int>(sw::InstructionSet::Count); ++level)
        if (workers == 1 || level == static_cast<int>(sw::machineInstructionSet()))
          benchmark->Args({pass, workers, 0, level});
      // The reference case still needs a level that the machine runs, or BM_FramePass would skip
      // it.
      benchmark->Args({pass, workers, 1, static_cast<int>(sw::machineInstructionSet())});
    }
  // The names follow the order of Args, which is also the order of the state.range indices in
  // BM_FramePass.
  benchmark->ArgNames({"pass", "workers", "reference", "level"});
  benchmark->Unit(benchmark::kMillisecond);
  // Rates are taken from wall-clock time, because the calling thread's CPU time would miss the
  // work of the other workers.
  benchmark->UseRealTime();
}

BENCHMARK(BM_FramePass)->Apply(passArguments);

// Each row kernel of the device's table at each level, on the inputs of its
// fast-form test case: a 1920-pixel row from a 1920-texel source (the block
// search: 64 blocks). Arguments: the kernel, the level.
void BM_RowKernel(benchmark::State& state) {
  const auto& [name, makeCall] = sw::test::rowKernelCases()[state.range(0)];
  const auto level = static_cast<sw::InstructionSet>(state.range(1));
  // The kernel table is taken directly for the level, with no device, cap or worker threads, so
  // the figure is the kernel's own speed on one thread.
  const sw::TexelKernels* kernels = sw::texelKernelsAt(level);
  if (kernels == nullptr) {
    state.SkipWithError("level not run by this machine");
    return;
  }
  state.SetLabel(name + " " + sw::instructionSetName(level));
  const sw::test::RowSizes sizes{1920, 1920};
  std::mt19937 random(1);
  // The inputs are made once, before timing, from a generator with a fixed seed, so each level of
  // a kernel works on the same data.
  const sw::test::KernelCall call = makeCall(random, sizes);
  for (auto _ : state) call.run(*kernels);
  // The case supplies its own item count, since a kernel need not work by the pixel: the block
  // search counts blocks.
  state.SetItemsProcessed(state.iterations() * call.items);
}

void kernelArguments(benchmark::internal::Benchmark* benchmark) {
  // The count comes from the shared case list, so a kernel added there is timed here without a
  // change. Levels that the machine lacks are registered too and show up as skipped.
  for (int kernel = 0; kernel < static_cast<int>(sw::test::rowKernelCases().size()); ++kernel)
    for (int level = 0; level < static_cast<int>(sw::InstructionSet::Count); ++level)
      benchmark->Args({kernel, level});
  benchmark->ArgNames({"kernel", "level"});
}

BENCHMARK(BM_RowKernel)->Apply(kernelArguments);

} // namespace

BENCHMARK_MAIN();
