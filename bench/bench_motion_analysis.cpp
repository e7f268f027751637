// Time of each motion-analysis stage and of the whole chain (search, five
// reductions, refinement, four medians, rejection marking) on the packed
// images of a picture that moved, with the programs' fast and reference
// forms, the device on one worker and on every hardware thread.
//
// The analysis works at a fixed 128 x 90 whatever the frame size, so these
// figures are what the motion analysis adds to every frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "converter/StereoConv.h"
#include "platform/program.h"
#include "platform/test_hooks.h"
#include "stages/block_search.h"
#include "stages/median_filter.h"
#include "stages/motion_refinement.h"
#include "stages/rejection_marking.h"
#include "stages/search_reduction.h"

namespace {

using Stage = HRESULT (*)(StereoConv&);

HRESULT reduceToRows(StereoConv& c) { return reduceRows(c, c.searchStage3Tex, c.searchStage4Tex); }
HRESULT reduceToCells(StereoConv& c) { return reduceRows(c, c.searchStage4Tex, c.searchStage5Tex); }

HRESULT motionChain(StereoConv& c) {
  HRESULT result = searchBlocks(c);
  for (Stage stage : {sumCells, smoothCells, chooseHorizontal, reduceToRows, reduceToCells, refineMotionField,
                      filterMotionField, markRejections})
    result |= stage(c);
  return result;
}

// A smooth luma picture moved by (dx, dy) packed texels, packed 2 x 2 into
// a 64 x 45 half-float texture through a system-memory copy.
bool fillPacked(IDirect3DDevice9* device, IDirect3DTexture9* target, int dx, int dy) {
  IDirect3DTexture9* staging = nullptr;
  if (FAILED(device->CreateTexture(64, 45, 1, D3DUSAGE_DYNAMIC, D3DFMT_A16B16G16R16F, D3DPOOL_SYSTEMMEM, &staging,
                                   nullptr)))
    return false;
  D3DLOCKED_RECT locked{};
  bool filled = SUCCEEDED(staging->LockRect(0, &locked, nullptr, 0));
  if (filled) {
    const auto luma = [](double px, double py) {
      return static_cast<float>(0.5 + 0.2 * std::sin(0.37 * px + 0.8 * std::sin(0.13 * py)) +
                                0.2 * std::sin(0.31 * py + 0.7 * std::sin(0.09 * px)));
    };
    for (int y = 0; y < 45; ++y) {
      auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
      for (int x = 0; x < 64; ++x) {
        const double px = 2.0 * (x - dx), py = 2.0 * (y - dy);
        const float texel[4] = {luma(px, py), luma(px + 1, py), luma(px, py + 1), luma(px + 1, py + 1)};
        for (int n = 0; n < 4; ++n) row[4 * x + n] = sw::floatToHalf(texel[n]);
      }
    }
    staging->UnlockRect(0);
    filled = SUCCEEDED(device->UpdateTexture(staging, target));
  }
  staging->Release();
  return filled;
}

// Arguments: reference form (0 or 1), workers (0 = every hardware thread).
void BM_Motion(benchmark::State& state, Stage stage) {
  const auto path = state.range(0) ? sw::test::ProgramPath::Reference : sw::test::ProgramPath::Fast;
  const int workers = static_cast<int>(state.range(1));
  StereoConv converter(0, 0, 100);
  // The smallest frames: only the analysis textures matter here.
  if (!converter.initResources(64, 48, 64, 48) || !fillPacked(converter.device, converter.prevPackedTex, 0, 0) ||
      !fillPacked(converter.device, converter.curPackedTex, 3, -1)) {
    state.SkipWithError("no resource set");
    return;
  }
  sw::test::configureDevice(converter.device, {workers, path});
  IDirect3DDevice9* device = converter.device;
  device->BeginScene();
  device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  device->SetStreamSource(0, converter.fullScreenQuad, 0, 20);
  motionChain(converter); // every stage's inputs hold this frame's data

  for (auto _ : state) {
    if (FAILED(stage(converter))) {
      state.SkipWithError("a stage failed");
      break;
    }
  }
  device->EndScene();
  converter.releaseResources();
}

void motionArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"reference", "workers"});
  for (int reference : {0, 1})
    for (int workers : {1, 0}) benchmark->Args({reference, workers});
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_Motion, searchBlocks, searchBlocks)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, sumCells, sumCells)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, smoothCells, smoothCells)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, chooseHorizontal, chooseHorizontal)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, reduceRowsToRows, reduceToRows)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, reduceRowsToCells, reduceToCells)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, refineMotionField, refineMotionField)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, filterMotionField, filterMotionField)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, markRejections, markRejections)->Apply(motionArguments);
BENCHMARK_CAPTURE(BM_Motion, wholeChain, motionChain)->Apply(motionArguments);

} // namespace

BENCHMARK_MAIN();
