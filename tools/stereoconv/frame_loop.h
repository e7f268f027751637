// The frame loop: a reader thread feeding the converter through a small
// bounded queue, the converter on the calling thread, then a thread that
// prepares the converted pictures for the writer and the writer's thread.
// The converter is only ever used from the calling thread.
#pragma once

#include <functional>
#include <optional>

#include "tools/stereoconv/converter.h"
#include "tools/stereoconv/cpu_share.h"
#include "tools/stereoconv/media_item.h"
#include "tools/stereoconv/options.h"

namespace stereoconv {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `item` with the next video frame or audio; `item.picture` holds a
  // used buffer whose storage may be reused. Returns false at the end.
  virtual bool next(MediaItem& item) = 0;
  // Called from another thread when the loop fails: a blocking read returns.
  virtual void cancel() {}
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Work on an item that need not wait for the items before it to be
  // written, such as a picture's conversion to the encoder's format: called
  // for every item in order, on a thread of its own, ahead of write().
  virtual void prepare(MediaItem& /*item*/) {}
  virtual void write(MediaItem& item) = 0;
  // Flushes what is pending after the last item.
  virtual void finish() = 0;
  virtual void cancel() {}
};

struct LoopSettings {
  FrameSize outputSize;
  // Called on the calling thread after each converted frame with the count so far.
  std::function<void(long)> frameConverted;
  // Where the calling thread converts, once the reader and the writer have
  // started on its CPUs from before; none: it stays where it is.
  std::optional<CpuSet> converterCpus = std::nullopt;
  // Lends the converter's CPUs to the other stages while it waits and after its last frame.
  CpuLoan* loan = nullptr;
  // Called on the calling thread after the last frame of a run that went
  // well, while the writer may still be flushing: what only the conversion
  // needs is freed there rather than after the flush.
  std::function<void()> conversionDone = nullptr;
};

// Runs to the end of the source and returns the number of converted frames.
// The first failure of any stage (ToolError, Interrupted, ...) stops all three
// and is rethrown here after the threads have ended.
long runFrameLoop(FrameSource& source, FrameConverter& converter, FrameSink& sink, const LoopSettings& settings);

} // namespace stereoconv
