// libavfilter graphs over the converter's packed bitmaps, and the one that
// turns the converter's full-width pairs of eye views into the frames of a
// layout: BGR24 pictures through stereo3d with the pair as its side-by-side
// input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/staging_picture.h"
#include "tools/stereoconv/stereo_layout.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace stereoconv {

// A graph from BGR24 pictures of one size to BGR24 pictures. Pictures enter
// as packed bitmaps, are copied into FFmpeg's padded frames, and leave as
// packed bitmaps.
class PictureFilter {
 public:
  // Joins the graph's input to its output through the filters it adds.
  using Connect = std::function<void(AVFilterGraph& graph, AVFilterContext& input, AVFilterContext& output)>;

  // `timeBase` is that of the input timestamps; `frameRate` may be {0, 1}
  // when unknown. Throws ToolError naming `subject`.
  PictureFilter(const std::string& subject, FrameSize inputSize, AVRational timeBase, AVRational frameRate,
                const Connect& connect);
  ~PictureFilter();
  PictureFilter(const PictureFilter&) = delete;
  PictureFilter& operator=(const PictureFilter&) = delete;

  FrameSize outputSize() const { return outputSize_; }
  AVRational timeBase() const { return outputTimeBase_; }
  AVRational frameRate() const { return outputFrameRate_; }

  // Feeds one picture (a packed bitmap of the input size) shown from `pts`.
  void push(const std::vector<std::uint8_t>& picture, std::int64_t pts);
  // Feeds the last picture again, shown from `pts`.
  void repeatLast(std::int64_t pts);
  // Ends the input.
  void close();
  // The next finished picture with its timestamp in timeBase(); false when
  // none is ready.
  bool pull(std::vector<std::uint8_t>& picture, std::int64_t& pts);

  // Throws ToolError for a negative FFmpeg result.
  void check(int result, const std::string& what) const;

 private:
  void release();
  void send(AVFrame* frame);

  std::string subject_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  FrameSize inputSize_;
  FrameSize outputSize_;
  AVRational outputTimeBase_{1, 1};
  AVRational outputFrameRate_{0, 1};
  StagingPicture staging_; // the last input picture as FFmpeg's padded frame
  AvFramePtr filtered_;
};

// The filter text of a layout: what `ffmpeg -vf` would be given for it.
std::string layoutFilterText(const StereoLayout& layout);

class LayoutFilter {
 public:
  // For a layout made from the pair (`stereo3dOutput` set); `timeBase` is
  // that of the pairs' timestamps. Throws ToolError.
  LayoutFilter(const StereoLayout& layout, FrameSize pairSize, AVRational timeBase, AVRational frameRate);

  FrameSize outputSize() const { return filter_.outputSize(); }
  AVRational timeBase() const { return filter_.timeBase(); }
  AVRational frameRate() const { return filter_.frameRate(); }

  void push(const std::vector<std::uint8_t>& pair, std::int64_t pts);
  // Ends the input: the frames still held come out.
  void close();
  bool pull(std::vector<std::uint8_t>& picture, std::int64_t& pts) { return filter_.pull(picture, pts); }

 private:
  const StereoLayout& layout_;
  AVRational inputTimeBase_;
  AVRational inputFrameRate_;
  PictureFilter filter_;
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
