// Frames per second of roVI3D_Apply: one converter, the same textured frame
// over and over, at three sizes, red/cyan and side-by-side, with the device
// on one worker and on every hardware thread. The peak resident size of the
// process is reported beside each figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "platform/test_hooks.h"

namespace {

std::vector<std::uint8_t> makeBitmap(int width, int height) {
  std::vector<std::uint8_t> image(40 + static_cast<std::size_t>(width) * height * 3);
  const std::int32_t header[3] = {40, width, height};
  std::memcpy(image.data(), header, sizeof header);
  const std::uint16_t planesAndBits[2] = {1, 24};
  std::memcpy(image.data() + 12, planesAndBits, sizeof planesAndBits);
  std::uint8_t* pixel = image.data() + 40;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      *pixel++ = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05));
      *pixel++ = static_cast<std::uint8_t>(128 + 100 * std::sin(y * 0.07 + x * 0.01));
      *pixel++ = static_cast<std::uint8_t>((x ^ y) & 0xff);
    }
  return image;
}

double peakResidentMegabytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kilobytes = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
  std::fclose(status);
  return kilobytes / 1024.0;
}

// Arguments: width, height, outputMode, workers (0 = every hardware thread).
void BM_Apply(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int outputMode = static_cast<int>(state.range(2));
  sw::test::setDeviceOptions({static_cast<int>(state.range(3)), sw::test::ProgramPath::Fast});

  void* converter = nullptr;
  if (!roVI3D_ApplyBegin(&converter, outputMode, 0, 100)) {
    state.SkipWithError("roVI3D_ApplyBegin failed");
    return;
  }
  const std::vector<std::uint8_t> input = makeBitmap(width, height);
  std::vector<std::uint8_t> output = makeBitmap(width, height);
  void* outputImage = output.data();
  roVI3D_Apply(converter, input.data(), &outputImage); // builds the resources for this size

  for (auto _ : state) {
    if (!roVI3D_Apply(converter, input.data(), &outputImage)) {
      state.SkipWithError("roVI3D_Apply failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peakResidentMegabytes();
  roVI3D_ApplyEnd(converter);
  sw::test::setDeviceOptions({});
}

void applyArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"width", "height", "mode", "workers"});
  for (int workers : {0, 1})
    for (int mode : {0, 4}) {
      benchmark->Args({1280, 720, mode, workers});
      benchmark->Args({1920, 1080, mode, workers});
      benchmark->Args({3840, 2160, mode, workers});
    }
}

BENCHMARK(BM_Apply)->Apply(applyArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
