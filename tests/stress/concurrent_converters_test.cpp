// Many converters on many threads at once: each gives, frame by frame, the
// bytes a lone converter gives for the same frames. Converters are begun and
// ended while others convert, so the device service is used concurrently
// too. Run under ThreadSanitizer as well (scripts/tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "tests/support/bitmaps.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Config {
  int outputMode;
  int fieldMode;
  unsigned depth;
  int width, height, outWidth, outHeight;
};

// Output modes, field modes, depths and sizes that take different paths.
const Config kConfigs[] = {
    {0, 0, 100, 64, 36, 64, 36},
    {4, 0, 50, 48, 30, 96, 30},
    {8, 1, 5, 40, 24, 40, 24},
    {4, 2, 100, 33, 17, 66, 34},
};

constexpr int kFrames = 4;

// Frames that change from one to the next, so the previous frame matters.
std::vector<test::Bitmap> frames(const Config& config) {
  std::vector<test::Bitmap> result;
  for (int f = 0; f < kFrames; ++f) {
    result.emplace_back(config.width, config.height);
    result.back().fillRandom(static_cast<std::uint32_t>(f / 2 + 1)); // pairs of equal frames
  }
  return result;
}

// The outputs of one converter over the frames, or empty on a failed call.
std::vector<Bytes> convert(const Config& config, const std::vector<test::Bitmap>& inputs) {
  std::vector<Bytes> outputs;
  void* handle = nullptr;
  if (roVI3D_ApplyBegin(&handle, config.outputMode, config.fieldMode, config.depth) != 1) return {};
  test::Bitmap output(config.outWidth, config.outHeight);
  for (const test::Bitmap& input : inputs) {
    void* address = output.data();
    if (roVI3D_Apply(handle, input.data(), &address) != 1) break;
    outputs.push_back(output.bytes());
  }
  roVI3D_ApplyEnd(handle);
  return outputs;
}

TEST(ConcurrentConverters, EachGivesTheBytesALoneConverterGives) {
  constexpr int kConfigCount = sizeof kConfigs / sizeof kConfigs[0];
  std::vector<std::vector<test::Bitmap>> inputs;
  std::vector<std::vector<Bytes>> expected;
  for (const Config& config : kConfigs) {
    inputs.push_back(frames(config));
    expected.push_back(convert(config, inputs.back()));
    ASSERT_EQ(expected.back().size(), static_cast<std::size_t>(kFrames));
  }

  constexpr int kThreads = 16;
  constexpr int kRounds = 3; // each thread begins, converts and ends this many converters
  std::atomic<int> mismatches{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const int c = (t + round) % kConfigCount;
        if (convert(kConfigs[c], inputs[c]) != expected[c]) ++mismatches;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0) << "of " << kThreads * kRounds << " converters";
}

} // namespace
