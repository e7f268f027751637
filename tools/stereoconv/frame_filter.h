// Pictures through a libavfilter chain ("transpose=clock,scale=...,format=..."):
// the frames that come out are FFmpeg's own, with its alignment and padding.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

namespace stereoconv {

class FrameFilter {
 public:
  // A graph for pictures of the first frame's size, format and pixel shape;
  // `owner` names the file in errors. Throws ToolError.
  FrameFilter(const std::string& chain, const AVFrame& first, AVRational timeBase, const std::string& owner);
  ~FrameFilter();
  FrameFilter(const FrameFilter&) = delete;
  FrameFilter& operator=(const FrameFilter&) = delete;

  // Whether `frame` has the size and format the graph was made for.
  bool takes(const AVFrame& frame) const;
  void push(const AVFrame& frame);
  // The next filtered picture; false when the filter needs more input.
  bool pull(AVFrame& frame);

 private:
  std::string owner_;
  int width_, height_, format_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
};

} // namespace stereoconv
