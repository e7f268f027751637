// Frames per second of stereoconv's frame loop at 1080p: raw frames in and
// out (the conversion with the row flips and the loop's threads, no I/O), and
// a real H.264 clip decoded, converted and encoded again on the CPUs as the
// tool shares them, beside the same clip with the conversion left out to
// show what the codecs cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/converter.h"
#include "tools/stereoconv/cpu_share.h"
#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/media_writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace stereoconv {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kFrames = 50;

// Top-down BGR24 frames of a textured picture panning 4 pixels a frame.
std::vector<std::uint8_t> panningFrame(int frame) {
  std::vector<std::uint8_t> pixels(bitmapPixelBytes(kSize));
  std::uint8_t* pixel = pixels.data();
  for (int y = 0; y < kSize.height; ++y)
    for (int x = 0; x < kSize.width; ++x) {
      const int u = x + 4 * frame;
      *pixel++ = static_cast<std::uint8_t>(128 + 100 * std::sin(u * 0.05));
      *pixel++ = static_cast<std::uint8_t>(128 + 100 * std::sin(y * 0.07 + u * 0.01));
      *pixel++ = static_cast<std::uint8_t>((u ^ y) & 0xff);
    }
  return pixels;
}

// Raw frames from memory, flipped into bitmaps as the raw reader does.
class MemorySource : public FrameSource {
 public:
  MemorySource() : frames_{panningFrame(0), panningFrame(1)} {}
  bool next(MediaItem& item) override {
    if (produced_ == kFrames) return false;
    const std::vector<std::uint8_t>& frame = frames_[produced_ % 2];
    prepareBitmap(item.picture, kSize);
    for (int row = 0; row < kSize.height; ++row)
      std::memcpy(bitmapRow(item.picture, kSize, row), frame.data() + row * bitmapRowBytes(kSize), bitmapRowBytes(kSize));
    item.kind = MediaItem::Kind::Video;
    item.pts = produced_++;
    return true;
  }

 private:
  std::vector<std::uint8_t> frames_[2];
  int produced_ = 0;
};

// Raw frames to memory, flipped back to top-down as the raw writer does.
class MemorySink : public FrameSink {
 public:
  void write(MediaItem& item) override {
    const FrameSize size = bitmapSize(item.picture);
    raw_.resize(bitmapPixelBytes(size));
    for (int row = 0; row < size.height; ++row)
      std::memcpy(raw_.data() + row * bitmapRowBytes(size), bitmapRow(item.picture, size, row), bitmapRowBytes(size));
    benchmark::DoNotOptimize(raw_.data());
  }
  void finish() override {}

 private:
  std::vector<std::uint8_t> raw_;
};

class CopyingConverter : public FrameConverter {
 public:
  bool convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) override {
    std::memcpy(output.data() + kBitmapHeaderBytes, input.data() + kBitmapHeaderBytes, bitmapPixelBytes(kSize));
    return true;
  }
};

void reportFramesPerSecond(benchmark::State& state, long frames, double seconds) {
  state.counters["fps"] = frames / seconds;
  state.counters["frames"] = static_cast<double>(frames);
}

// Argument: outputMode.
void BM_RawFrames1080p(benchmark::State& state) {
  long frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    MemorySource source;
    MemorySink sink;
    LibraryConverter converter(static_cast<int>(state.range(0)), 0, 100);
    const auto start = std::chrono::steady_clock::now();
    frames += runFrameLoop(source, converter, sink, {kSize, {}});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  reportFramesPerSecond(state, frames, seconds);
}
BENCHMARK(BM_RawFrames1080p)->ArgName("mode")->Arg(0)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

const std::string& generatedClip() {
  static const std::string path = [] {
    const std::string clip = (std::filesystem::temp_directory_path() / "stereoconv-bench-1080p.mp4").string();
    MemorySource source;
    CopyingConverter copy;
    const OutputPlan plan = planOutput(clip, nullptr);
    MediaWriter writer(clip, clip, plan, {kSize, {1, 25}, {25, 1}, {1, 1}, 20, "veryfast", {}}, nullptr);
    runFrameLoop(source, copy, writer, {kSize, {}});
    return clip;
  }();
  return path;
}

// Arguments: convert (1) or copy (0) the frames.
void BM_EncodedClip1080p(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const std::string& clip = generatedClip();
  const std::string output = (std::filesystem::temp_directory_path() / "stereoconv-bench-out.mp4").string();
  long frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Converting, the CPUs are shared as the tool shares them; copying, the codecs have them all.
    const CpuSet available = CpuSet::ofThisThread();
    const CpuShare share = shareCpus(available, 0);
    CpuLoan loan(share, available);
    std::optional<ScopedAffinity> onCodecCpus;
    if (state.range(0)) onCodecCpus.emplace(share.codecs);
    MediaReader reader(clip);
    const OutputPlan plan = planOutput(output, nullptr);
    MediaWriter writer(output, output, plan,
                       {kSize, reader.videoStream().time_base, reader.frameRate(), {1, 1}, 20, "", {}}, nullptr);
    if (state.range(0)) {
      LibraryConverter converter(0, 0, 100, share.converter);
      frames += runFrameLoop(reader, converter, writer, {kSize, {}, share.convertingCpus(), &loan});
    } else {
      CopyingConverter copy;
      frames += runFrameLoop(reader, copy, writer, {kSize, {}});
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove(output);
  reportFramesPerSecond(state, frames, seconds);
}
BENCHMARK(BM_EncodedClip1080p)->ArgName("convert")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace stereoconv

BENCHMARK_MAIN();
