// Frames per second of roVI3D_Apply: one converter, the same textured frame
// over and over, at three sizes, red/cyan and side-by-side, with the device
// on one worker and on every CPU the process may use (run it under taskset
// for fewer). Beside each figure: the peak resident size of the process, the
// megabytes the device reads and writes per frame, the rate of a large
// memory copy on as many threads as the device uses (bytes copied per
// second), and the frame time over the time those bytes would take at that
// copy's rate (a copy reads and writes each byte, so it moves twice the bytes
// it copies): 1 would be the physical limit of an unfused chain of passes.
// The cases with chained = 0 run every draw and copy at its call, as a
// device without its band-by-band chains would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "platform/test_hooks.h"
#include "platform/worker_pool.h"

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

// Starts the peak resident size afresh, so each case reports its own.
void resetPeakResident() {
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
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

// Bytes per second of a 128 MB copy on `threads` threads, the best of five.
double copyRate(int threads) {
  constexpr std::size_t kBytes = std::size_t{128} << 20;
  std::vector<std::uint8_t> from(kBytes, 1), to(kBytes, 2);
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    sw::detail::CopyJob copy(to.data(), from.data(), kBytes, std::size_t{1} << 20);
    const auto start = std::chrono::steady_clock::now();
    sw::detail::WorkerPool::shared().run(copy, threads);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    best = std::max(best, kBytes / seconds.count());
  }
  benchmark::DoNotOptimize(to.data());
  return best;
}

// Arguments: width, height, outputMode, workers (0 = every CPU of the
// process's affinity), chained (0 = every call run at once).
void BM_Apply(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int outputMode = static_cast<int>(state.range(2));
  const int workers = static_cast<int>(state.range(3));
  const bool chained = state.range(4) != 0;
  sw::test::setDeviceOptions({workers, sw::test::ProgramPath::Fast, chained});
  const double bytesPerSecond = copyRate(workers > 0 ? workers : sw::detail::usableCpus());
  resetPeakResident();

  void* converter = nullptr;
  if (!roVI3D_ApplyBegin(&converter, outputMode, 0, 100)) {
    state.SkipWithError("roVI3D_ApplyBegin failed");
    return;
  }
  const std::vector<std::uint8_t> input = makeBitmap(width, height);
  std::vector<std::uint8_t> output = makeBitmap(width, height);
  void* outputImage = output.data();
  roVI3D_Apply(converter, input.data(), &outputImage); // builds the resources for this size

  const sw::test::DeviceTraffic before = sw::test::deviceTraffic();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!roVI3D_Apply(converter, input.data(), &outputImage)) {
      state.SkipWithError("roVI3D_Apply failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const sw::test::DeviceTraffic after = sw::test::deviceTraffic();
  const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double read = (after.bytesRead - before.bytesRead) / frames;
  const double written = (after.bytesWritten - before.bytesWritten) / frames;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peakResidentMegabytes();
  state.counters["read_MB"] = read / 1e6;
  state.counters["written_MB"] = written / 1e6;
  state.counters["copy_GBps"] = bytesPerSecond / 1e9;
  state.counters["limit_ratio"] = elapsed.count() / frames / ((read + written) / (2 * bytesPerSecond));
  roVI3D_ApplyEnd(converter);
  sw::test::setDeviceOptions({});
}

void applyArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"width", "height", "mode", "workers", "chained"});
  for (int workers : {0, 1})
    for (int mode : {0, 4}) {
      benchmark->Args({1280, 720, mode, workers, 1});
      benchmark->Args({1920, 1080, mode, workers, 1});
      benchmark->Args({3840, 2160, mode, workers, 1});
    }
  for (int workers : {0, 1}) benchmark->Args({1920, 1080, 0, workers, 0});
}

BENCHMARK(BM_Apply)->Apply(applyArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
