// The libavfilter graph that turns the converter's full-width pairs of eye
// views into the frames of a layout: BGR24 pictures through stereo3d with
// the pair as its side-by-side input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/stereo_layout.h"
#include "tools/stereoconv/staging_picture.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace stereoconv {

// The filter text of a layout: what `ffmpeg -vf` would be given for it.
std::string layoutFilterText(const StereoLayout& layout);

class LayoutFilter {
 public:
  // For a layout made from the pair (`stereo3dOutput` set); `timeBase` is
  // that of the pairs' timestamps. Throws ToolError.
  LayoutFilter(const StereoLayout& layout, FrameSize pairSize, AVRational timeBase, AVRational frameRate);
  ~LayoutFilter();
  LayoutFilter(const LayoutFilter&) = delete;
  LayoutFilter& operator=(const LayoutFilter&) = delete;

  FrameSize outputSize() const { return outputSize_; }
  AVRational timeBase() const { return outputTimeBase_; }
  AVRational frameRate() const { return outputFrameRate_; }

  // Feeds one pair (a packed bitmap of the pair size) shown from `pts`.
  void push(const std::vector<std::uint8_t>& pair, std::int64_t pts);
  // Ends the input: the frames still held come out.
  void close();
  // The next finished frame as a packed bitmap of the output size, with its
  // timestamp in timeBase(); false when none is ready.
  bool pull(std::vector<std::uint8_t>& picture, std::int64_t& pts);

 private:
  void release();
  void send(AVFrame* frame);

  const StereoLayout& layout_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  FrameSize pairSize_;
  FrameSize outputSize_;
  AVRational inputTimeBase_{1, 1};
  AVRational outputTimeBase_{1, 1};
  AVRational outputFrameRate_{0, 1};
  AVRational inputFrameRate_{0, 1};
  StagingPicture staging_; // the last pair as FFmpeg's padded picture
  AvFramePtr filtered_;
  long pushed_ = 0;
  std::int64_t lastPts_ = 0;
  std::int64_t lastInterval_ = 1;
  bool closed_ = false;
};

// A sink that passes the converted pairs through a layout's filter on their
// way to `next`; audio goes on unchanged.
class LayoutSink : public FrameSink {
 public:
  LayoutSink(LayoutFilter& filter, FrameSink& next) : filter_(filter), next_(next) {}

  void write(MediaItem& item) override;
  void finish() override;
  void cancel() override { next_.cancel(); }

 private:
  void drain();

  LayoutFilter& filter_;
  FrameSink& next_;
  MediaItem frame_; // reused for every frame the filter gives
};

} // namespace stereoconv
