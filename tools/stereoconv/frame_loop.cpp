#include "tools/stereoconv/frame_loop.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/bounded_queue.h"
#include "tools/stereoconv/interrupt.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

// Enough to ride out uneven decode and encode times without holding many
// full-size frames.
constexpr std::size_t kQueueDepth = 6;
// The encoder takes its pictures at its own pace: one ready ahead keeps it
// fed, and each more would be one more picture in memory, measured slower.
constexpr std::size_t kPreparedDepth = 1;

// Picture buffers handed back by a later stage for reuse by an earlier one,
// so frames of constant size flow without fresh allocations.
class BufferPool {
 public:
  std::vector<std::uint8_t> take() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(buffers_.back());
    buffers_.pop_back();
    return buffer;
  }
  void give(std::vector<std::uint8_t>&& buffer) {
    std::vector<std::uint8_t> given = std::move(buffer);
    if (given.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    if (!closed_) buffers_.push_back(std::move(given));
  }
  // Nothing will be taken any more: the buffers are freed, and those given later at once.
  void close() {
    std::vector<std::vector<std::uint8_t>> freed;
    std::lock_guard lock(mutex_);
    closed_ = true;
    freed.swap(buffers_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  bool closed_ = false;
};

class FirstFailure {
 public:
  // Returns true for the first failure only.
  bool record(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (failure_) return false;
    failure_ = std::move(failure);
    return true;
  }
  void rethrow() {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;
};

} // namespace

long runFrameLoop(FrameSource& source, FrameConverter& converter, FrameSink& sink, const LoopSettings& settings) {
  BoundedQueue<MediaItem> decoded(kQueueDepth);
  BoundedQueue<MediaItem> converted(kQueueDepth);
  BoundedQueue<MediaItem> prepared(kPreparedDepth);
  BufferPool inputBuffers;
  BufferPool outputBuffers;
  FirstFailure failure;

  const auto fail = [&](std::exception_ptr error) {
    if (!failure.record(std::move(error))) return;
    decoded.abort();
    converted.abort();
    prepared.abort();
    source.cancel();
    sink.cancel();
  };

  std::thread reader([&] {
    try {
      for (;;) {
        throwIfInterrupted();
        MediaItem item;
        item.picture = inputBuffers.take();
        if (!source.next(item)) break;
        if (!decoded.push(std::move(item))) return;
      }
      decoded.close();
    } catch (...) {
      fail(std::current_exception());
    }
  });

  // The encoder's own work on a frame waits for no conversion of the next.
  std::thread preparer([&] {
    try {
      while (std::optional<MediaItem> item = converted.pop()) {
        throwIfInterrupted();
        sink.prepare(*item);
        if (!prepared.push(std::move(*item))) return;
      }
      if (!converted.aborted()) prepared.close();
    } catch (...) {
      fail(std::current_exception());
    }
  });

  std::thread writer([&] {
    try {
      while (std::optional<MediaItem> item = prepared.pop()) {
        throwIfInterrupted();
        sink.write(*item);
        if (item->kind == MediaItem::Kind::Video) outputBuffers.give(std::move(item->picture));
      }
      if (!prepared.aborted()) sink.finish();
    } catch (...) {
      fail(std::current_exception());
    }
  });

  long frames = 0;
  try {
    std::optional<ScopedAffinity> converting;
    if (settings.converterCpus) converting.emplace(*settings.converterCpus);
    for (;;) {
      if (settings.loan && decoded.popWouldWait()) settings.loan->lend();
      std::optional<MediaItem> item = decoded.pop();
      if (!item) break;
      throwIfInterrupted();
      if (item->kind == MediaItem::Kind::Video) {
        if (settings.loan) settings.loan->takeBack();
        std::vector<std::uint8_t> output = outputBuffers.take();
        prepareBitmap(output, settings.outputSize);
        if (!converter.convert(item->picture, output))
          throw ToolError("frame " + std::to_string(frames + 1), "the converter failed (roVI3D_Apply returned 0)");
        inputBuffers.give(std::move(item->picture));
        item->picture = std::move(output);
        ++frames;
        if (settings.frameConverted) settings.frameConverted(frames);
      } else {
        inputBuffers.give(std::move(item->picture));
      }
      if (settings.loan && converted.pushWouldWait()) settings.loan->lend();
      if (!converted.push(std::move(*item))) break;
    }
    if (settings.loan) settings.loan->lendForGood();
    if (!decoded.aborted()) {
      converted.close();
      // The reader has ended and the converter will take no more.
      inputBuffers.close();
      outputBuffers.close();
      if (settings.conversionDone) settings.conversionDone();
    }
  } catch (...) {
    fail(std::current_exception());
  }

  reader.join();
  preparer.join();
  writer.join();
  failure.rethrow();
  return frames;
}

} // namespace stereoconv
