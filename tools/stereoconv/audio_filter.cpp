/*
 * Converts decoded audio to the sample rate, format, channel layout and frame size an encoder
 * takes, through a libavfilter graph. The constructor fixes the graph's input from the first frame
 * and its output from the encoder; push feeds frames in and pull takes converted ones out. One
 * push may yield no frame or several, so callers pull until it returns false, and push null at the
 * end to release what is buffered. Timestamps go from the source's time base to samples and then
 * to the encoder's time base.
 */
#include "tools/stereoconv/audio_filter.h"

#include <new>

#include "tools/stereoconv/filter_chain.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

namespace stereoconv {
namespace {

std::string layoutName(const AVChannelLayout& layout) {
  char name[128];
  if (av_channel_layout_describe(&layout, name, sizeof name) < 0) return {};
  return name;
}

} // namespace

// The encoder must already be open, since opening is what settles its frame_size.
AudioFilter::AudioFilter(const AVFrame& first, AVRational sourceTimeBase, const AVCodecContext& encoder,
                         const std::string& owner)
    : owner_(owner), sourceTimeBase_(sourceTimeBase), encoderTimeBase_(encoder.time_base), graph_(avfilter_graph_alloc()) {
  if (!graph_) throw std::bad_alloc();
  // The destructor does not run when a constructor throws, so the graph is freed here first.
  const auto fail = [&](int code) {
    avfilter_graph_free(&graph_);
    throw ToolError(owner_, "cannot convert the audio: " + avErrorText(code));
  };
  AVChannelLayout inputLayout{};
  // An unspecified layout carries only a channel count, so the default for that count is used: 2
  // channels become stereo.
  if (first.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inputLayout, first.ch_layout.nb_channels);
  else
    av_channel_layout_copy(&inputLayout, &first.ch_layout);
  const std::string sourceArguments =
      "time_base=1/" + std::to_string(first.sample_rate) + ":sample_rate=" + std::to_string(first.sample_rate) +
      ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(first.format)) +
      ":channel_layout=" + layoutName(inputLayout);
  av_channel_layout_uninit(&inputLayout);
  const std::string chain = "aresample=" + std::to_string(encoder.sample_rate) +
                            ",aformat=sample_fmts=" + av_get_sample_fmt_name(encoder.sample_fmt) +
                            ":sample_rates=" + std::to_string(encoder.sample_rate) +
                            ":channel_layouts=" + layoutName(encoder.ch_layout);
  FilterEnds ends;
  const int result = buildFilterChain(*graph_, "abuffer", sourceArguments, chain, "abuffersink", ends);
  if (result < 0) fail(result);
  source_ = ends.source;
  sink_ = ends.sink;
  // Encoders without variable frame sizes take exactly frame_size samples.
  const bool anySize = encoder.frame_size == 0 || (encoder.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  if (!anySize) av_buffersink_set_frame_size(sink_, static_cast<unsigned>(encoder.frame_size));
}

// The graph owns source_ and sink_, so freeing it frees them as well.
AudioFilter::~AudioFilter() { avfilter_graph_free(&graph_); }

void AudioFilter::push(AVFrame* frame) {
  // The pts is rewritten in the caller's frame, so a frame must not be pushed twice: 500 in 1/1000
  // becomes 24000 at 48000 Hz.
  if (frame && frame->pts != AV_NOPTS_VALUE)
    frame->pts = av_rescale_q(frame->pts, sourceTimeBase_, AVRational{1, frame->sample_rate});
  const int result = av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (result < 0) throw ToolError(owner_, "cannot convert the audio: " + avErrorText(result));
}

bool AudioFilter::pull(AVFrame& frame) {
  const int result = av_buffersink_get_frame(sink_, &frame);
  // EAGAIN means more input is needed and EOF that the graph is drained; both end the caller's
  // loop.
  if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return false;
  if (result < 0) throw ToolError(owner_, "cannot convert the audio: " + avErrorText(result));
  if (frame.pts != AV_NOPTS_VALUE) frame.pts = av_rescale_q(frame.pts, av_buffersink_get_time_base(sink_), encoderTimeBase_);
  return true;
}

} // namespace stereoconv
