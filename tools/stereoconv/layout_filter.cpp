/*
 * Sends packed BGR24 bitmaps through a libavfilter graph and returns the results as packed
 * bitmaps. PictureFilter owns the graph and copies pictures in and out; LayoutFilter gives it the
 * stereo3d chain and follows the timestamps, so that the last pair can be released at the end.
 * LayoutSink puts that filter in front of another sink. The order is push(), pull() until false,
 * and after the last push close() and pull() until false again.
 */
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

std::string ratio(AVRational value) { return std::to_string(value.num) + "/" + std::to_string(value.den); }

} // namespace

PictureFilter::PictureFilter(const std::string& subject, FrameSize inputSize, AVRational timeBase, AVRational frameRate,
                             const Connect& connect)
    : subject_(subject), inputSize_(inputSize) {
  try {
    graph_ = avfilter_graph_alloc();
    filtered_.reset(av_frame_alloc());
    if (!graph_ || !filtered_) throw std::bad_alloc();
    std::string arguments = "video_size=" + std::to_string(inputSize.width) + "x" + std::to_string(inputSize.height) +
                            ":pix_fmt=" + std::to_string(AV_PIX_FMT_BGR24) + ":time_base=" + ratio(timeBase) +
                            ":pixel_aspect=1/1";
    // An unknown rate such as {0, 1} is left out of the arguments rather than passed on as a zero
    // rate.
    if (frameRate.num > 0 && frameRate.den > 0) arguments += ":frame_rate=" + ratio(frameRate);
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "input", arguments.c_str(), nullptr,
                                       graph_),
          "cannot create the graph's input");
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "output", nullptr, nullptr, graph_),
          "cannot create the graph's output");
    // The sink accepts BGR24 alone, so a chain ending in RGB24 gets a conversion added when the
    // graph is configured. The list has to be set before that, because formats are negotiated
    // there.
    const AVPixelFormat formats[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_NONE};
    check(av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
          "cannot choose the picture format");
    connect(*graph_, *source_, *sink_);
    check(avfilter_graph_config(graph_, nullptr), "cannot set up the graph for " + std::to_string(inputSize.width) +
                                                      "x" + std::to_string(inputSize.height) + " pictures");
    // Read back only after configuration: the filters in between may change size, time base and
    // rate, as a layout that stacks or alternates the eyes does.
    outputSize_ = {av_buffersink_get_w(sink_), av_buffersink_get_h(sink_)};
    outputTimeBase_ = av_buffersink_get_time_base(sink_);
    outputFrameRate_ = av_buffersink_get_frame_rate(sink_);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the graph, a raw pointer, is
    // freed here.
    release();
    throw;
  }
}

PictureFilter::~PictureFilter() { release(); }

// Frees the source and sink contexts along with the graph and sets the pointer to null; a null
// graph is accepted.
void PictureFilter::release() { avfilter_graph_free(&graph_); }

void PictureFilter::check(int result, const std::string& what) const {
  if (result < 0) throw ToolError(subject_, what + ": " + avErrorText(result));
}

void PictureFilter::send(AVFrame* frame) {
  // With KEEP_REF the graph takes a reference of its own and the staging frame keeps its data.
  // Without it the frame would be emptied and repeatLast() would have no picture to send.
  check(av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF), "cannot filter a picture");
}

void PictureFilter::push(const std::vector<std::uint8_t>& picture, std::int64_t pts) {
  if (bitmapSize(picture) != inputSize_) throw ToolError(subject_, "a picture has the wrong size");
  staging_.prepare(inputSize_, subject_);
  // The graph may still hold the previous picture: write into one of our own.
  check(av_frame_make_writable(&staging_.frame()), "cannot allocate a picture");
  staging_.copyFromBitmap(picture);
  staging_.frame().pts = pts;
  send(&staging_.frame());
}

void PictureFilter::repeatLast(std::int64_t pts) {
  // Needs an earlier push(), whose pixels the staging frame still holds. The timestamp belongs to
  // this frame alone, so changing it leaves the reference already in the graph as it was.
  staging_.frame().pts = pts;
  send(&staging_.frame());
}

// A null frame marks the end of the stream; pull() can then fetch what the filters release because
// of it.
void PictureFilter::close() { check(av_buffersrc_add_frame_flags(source_, nullptr, 0), "cannot end the input"); }

bool PictureFilter::pull(std::vector<std::uint8_t>& picture, std::int64_t& pts) {
  const int result = av_buffersink_get_frame(sink_, filtered_.get());
  if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
  check(result, "cannot filter a picture");
  prepareBitmap(picture, outputSize_);
  // Copied row by row because FFmpeg may pad its rows, so linesize can exceed a row's picture
  // bytes. The cast keeps the offset from being computed in int.
  for (int row = 0; row < outputSize_.height; ++row)
    std::memcpy(bitmapRow(picture, outputSize_, row),
                filtered_->data[0] + static_cast<std::ptrdiff_t>(row) * filtered_->linesize[0],
                bitmapRowBytes(outputSize_));
  pts = filtered_->pts;
  // Gives the buffer back to the graph and leaves the frame empty for the next call.
  av_frame_unref(filtered_.get());
  return true;
}

std::string layoutFilterText(const StereoLayout& layout) {
  // stereo3d's anaglyph matrices read the input bytes as red, green, blue
  // whatever the pixel format, so BGR24 would have red and blue swapped: the
  // filter works on RGB24 (a lossless reordering either way).
  return std::string("format=rgb24,stereo3d=sbsl:") + layout.stereo3dOutput + ",format=rgb24";
}

// Keeps a reference to `layout`, which close() reads again, so the layout has to outlive the
// filter.
LayoutFilter::LayoutFilter(const StereoLayout& layout, FrameSize pairSize, AVRational timeBase, AVRational frameRate)
    : layout_(layout),
      inputTimeBase_(timeBase),
      inputFrameRate_(frameRate),
      filter_("--format " + std::string(layout.name), pairSize, timeBase, frameRate,
              [&](AVFilterGraph& graph, AVFilterContext& input, AVFilterContext& output) {
                AVFilterInOut* outputs = avfilter_inout_alloc();
                AVFilterInOut* inputs = avfilter_inout_alloc();
                if (outputs && inputs) {
                  outputs->name = av_strdup("in");
                  outputs->filter_ctx = &input;
                  inputs->name = av_strdup("out");
                  inputs->filter_ctx = &output;
                }
                const std::string text = layoutFilterText(layout);
                const int result = outputs && inputs ? avfilter_graph_parse_ptr(&graph, text.c_str(), &inputs, &outputs, nullptr)
                                                     : AVERROR(ENOMEM);
                // Both lists are freed before the throw below, which then passes through
                // PictureFilter's constructor, where the graph is freed.
                avfilter_inout_free(&outputs);
                avfilter_inout_free(&inputs);
                if (result < 0) throw ToolError("--format " + std::string(layout.name), "cannot set up " + text + ": " + avErrorText(result));
              }) {}

void LayoutFilter::push(const std::vector<std::uint8_t>& pair, std::int64_t pts) {
  // Pairs at 0, 40 and 80 give an interval of 40. A timestamp that does not advance leaves the
  // previous interval in place, so it stays positive.
  if (pushed_ > 0 && pts > lastPts_) lastInterval_ = pts - lastPts_;
  filter_.push(pair, pts);
  lastPts_ = pts;
  ++pushed_;
}

void LayoutFilter::close() {
  if (closed_) return;
  closed_ = true;
  // Frame-sequential output sends a pair's two eyes only when the next pair
  // arrives; the last pair again, one frame later, releases them with the
  // right duration and is itself never shown.
  if (layout_.frameRateFactor > 1 && pushed_ > 0) {
    // A single pair has no interval to measure, so one frame of the input rate is used: 25 frames
    // a second in a 1/1000 time base give 40. A coarse time base could round this to 0, hence the
    // minimum of 1.
    if (pushed_ == 1 && inputFrameRate_.num > 0 && inputFrameRate_.den > 0)
      lastInterval_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(inputFrameRate_), inputTimeBase_));
    // Has to come before the end of input. With the last pairs at 40 and 80, the repeat is sent at
    // 120.
    filter_.repeatLast(lastPts_ + lastInterval_);
  }
  filter_.close();
}

void LayoutSink::write(MediaItem& item) {
  // Items other than video skip the filter, so they can reach `next_` ahead of a picture still
  // held in it.
  if (item.kind != MediaItem::Kind::Video) {
    next_.write(item);
    return;
  }
  filter_.push(item.picture, item.pts);
  drain();
}

void LayoutSink::finish() {
  // Closing releases the held frames and drain() writes them, both before `next_` flushes; in
  // another order the last frames would come after its finish().
  filter_.close();
  drain();
  next_.finish();
}

void LayoutSink::drain() {
  frame_.kind = MediaItem::Kind::Video;
  while (filter_.pull(frame_.picture, frame_.pts)) next_.write(frame_);
}

} // namespace stereoconv
