/*
 * Runs pictures through a libavfilter graph that the constructor builds once, from the first
 * frame's size, format and pixel shape. takes() compares a later frame with those values; push()
 * does not ask it, so that is the caller's step. After a push(), pull() is called until it returns
 * false, as one picture in need not mean one out.
 */
#include "tools/stereoconv/frame_filter.h"

#include <new>

#include "tools/stereoconv/filter_chain.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace stereoconv {

FrameFilter::FrameFilter(const std::string& chain, const AVFrame& first, AVRational timeBase, const std::string& owner)
    : owner_(owner), width_(first.width), height_(first.height), format_(first.format), graph_(avfilter_graph_alloc()) {
  if (!graph_) throw std::bad_alloc();
  // A constructor that throws gets no destructor call, so the graph is freed here first.
  const auto fail = [&](int code) {
    avfilter_graph_free(&graph_);
    throw ToolError(owner_, std::string("cannot convert pictures of format ") +
                                av_get_pix_fmt_name(static_cast<AVPixelFormat>(format_)) + ": " + avErrorText(code));
  };
  // One thread: the frame loop already runs decoding, conversion and encoding side by side.
  graph_->nb_threads = 1;
  // A numerator of 0 means the pixel shape is unknown; such pixels count as square.
  const AVRational shape = first.sample_aspect_ratio.num > 0 ? first.sample_aspect_ratio : AVRational{1, 1};
  // A 1920x1080 frame of format 0 with time base 1/25 gives
  // "video_size=1920x1080:pix_fmt=0:time_base=1/25:pixel_aspect=1/1".
  const std::string arguments = "video_size=" + std::to_string(width_) + "x" + std::to_string(height_) +
                                ":pix_fmt=" + std::to_string(format_) + ":time_base=" + std::to_string(timeBase.num) +
                                "/" + std::to_string(timeBase.den) + ":pixel_aspect=" + std::to_string(shape.num) + "/" +
                                std::to_string(shape.den);
  FilterEnds ends;
  const int result = buildFilterChain(*graph_, "buffer", arguments, chain, "buffersink", ends);
  if (result < 0) fail(result);
  source_ = ends.source;
  sink_ = ends.sink;
}

FrameFilter::~FrameFilter() { avfilter_graph_free(&graph_); }

bool FrameFilter::takes(const AVFrame& frame) const {
  return frame.width == width_ && frame.height == height_ && frame.format == format_;
}

void FrameFilter::push(const AVFrame& frame) {
  // The buffer source takes its own reference, so the caller keeps its frame.
  const int result = av_buffersrc_write_frame(source_, &frame);
  if (result < 0) throw ToolError(owner_, "cannot convert a picture: " + avErrorText(result));
}

bool FrameFilter::pull(AVFrame& frame) {
  const int result = av_buffersink_get_frame(sink_, &frame);
  if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
  if (result < 0) throw ToolError(owner_, "cannot convert a picture: " + avErrorText(result));
  return true;
}

} // namespace stereoconv
