#include "tools/stereoconv/layout_filter.h"

#include <algorithm>
#include <cstring>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace stereoconv {
namespace {

const char* const kSubject = "layout filter";

void check(int result, const std::string& what) {
  if (result < 0) throw ToolError(kSubject, what + ": " + avErrorText(result));
}

} // namespace

std::string layoutFilterText(const StereoLayout& layout) {
  return std::string("stereo3d=sbsl:") + layout.stereo3dOutput;
}

LayoutFilter::LayoutFilter(const StereoLayout& layout, FrameSize pairSize, AVRational timeBase, AVRational frameRate)
    : layout_(layout), pairSize_(pairSize), inputTimeBase_(timeBase), inputFrameRate_(frameRate) {
  try {
    graph_ = avfilter_graph_alloc();
    filtered_.reset(av_frame_alloc());
    if (!graph_ || !filtered_) throw std::bad_alloc();
    const std::string sourceArguments = "video_size=" + std::to_string(pairSize.width) + "x" +
                                        std::to_string(pairSize.height) + ":pix_fmt=" + std::to_string(AV_PIX_FMT_BGR24) +
                                        ":time_base=" + std::to_string(timeBase.num) + "/" +
                                        std::to_string(timeBase.den) + ":pixel_aspect=1/1" +
                                        (frameRate.num > 0 ? ":frame_rate=" + std::to_string(frameRate.num) + "/" +
                                                                 std::to_string(frameRate.den)
                                                           : "");
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "pairs", sourceArguments.c_str(),
                                       nullptr, graph_),
          "cannot create its input");
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "layout", nullptr, nullptr, graph_),
          "cannot create its output");
    const AVPixelFormat formats[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_NONE};
    check(av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
          "cannot choose its picture format");

    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
      avfilter_inout_free(&outputs);
      avfilter_inout_free(&inputs);
      throw std::bad_alloc();
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const std::string text = layoutFilterText(layout);
    const int parsed = avfilter_graph_parse_ptr(graph_, text.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    check(parsed, "cannot set up " + text);
    check(avfilter_graph_config(graph_, nullptr),
          "cannot set up " + text + " for " + std::to_string(pairSize.width) + "x" + std::to_string(pairSize.height));
    outputSize_ = {av_buffersink_get_w(sink_), av_buffersink_get_h(sink_)};
    outputTimeBase_ = av_buffersink_get_time_base(sink_);
    outputFrameRate_ = av_buffersink_get_frame_rate(sink_);
  } catch (...) {
    release();
    throw;
  }
}

LayoutFilter::~LayoutFilter() { release(); }

void LayoutFilter::release() { avfilter_graph_free(&graph_); }

void LayoutFilter::send(AVFrame* frame) {
  check(av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF), "cannot filter a frame");
}

void LayoutFilter::push(const std::vector<std::uint8_t>& pair, std::int64_t pts) {
  if (bitmapSize(pair) != pairSize_) throw ToolError(kSubject, "a converted pair has the wrong size");
  staging_.prepare(pairSize_, kSubject);
  // The graph may still hold the previous pair: give it a picture of its own.
  check(av_frame_make_writable(&staging_.frame()), "cannot allocate a picture");
  staging_.copyFromBitmap(pair);
  if (pushed_ > 0 && pts > lastPts_) lastInterval_ = pts - lastPts_;
  staging_.frame().pts = pts;
  lastPts_ = pts;
  ++pushed_;
  send(&staging_.frame());
}

void LayoutFilter::close() {
  if (closed_) return;
  closed_ = true;
  // Frame-sequential output sends a pair's two eyes only when the next pair
  // arrives; a copy of the last one, one frame later, releases them with the
  // right duration, and is itself never shown.
  if (layout_.frameRateFactor > 1 && pushed_ > 0) {
    if (pushed_ == 1 && inputFrameRate_.num > 0)
      lastInterval_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(inputFrameRate_), inputTimeBase_));
    staging_.frame().pts = lastPts_ + lastInterval_;
    send(&staging_.frame());
  }
  check(av_buffersrc_add_frame_flags(source_, nullptr, 0), "cannot end the input");
}

bool LayoutFilter::pull(std::vector<std::uint8_t>& picture, std::int64_t& pts) {
  const int result = av_buffersink_get_frame(sink_, filtered_.get());
  if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
  check(result, "cannot filter a frame");
  prepareBitmap(picture, outputSize_);
  for (int row = 0; row < outputSize_.height; ++row)
    std::memcpy(bitmapRow(picture, outputSize_, row),
                filtered_->data[0] + static_cast<std::ptrdiff_t>(row) * filtered_->linesize[0],
                bitmapRowBytes(outputSize_));
  pts = filtered_->pts;
  av_frame_unref(filtered_.get());
  return true;
}

void LayoutSink::write(MediaItem& item) {
  if (item.kind != MediaItem::Kind::Video) {
    next_.write(item);
    return;
  }
  filter_.push(item.picture, item.pts);
  drain();
}

void LayoutSink::finish() {
  filter_.close();
  drain();
  next_.finish();
}

void LayoutSink::drain() {
  frame_.kind = MediaItem::Kind::Video;
  while (filter_.pull(frame_.picture, frame_.pts)) next_.write(frame_);
}

} // namespace stereoconv
