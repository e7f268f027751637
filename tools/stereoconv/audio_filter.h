// Decoded audio made ready for an encoder by libavfilter: resampled to its
// rate, sample format and channel layout, and cut into frames of the size it
// takes (the last one padded with silence).
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
}

namespace stereoconv {

class AudioFilter {
 public:
  // Set up from the first decoded frame, whose parameters may differ from the
  // stream's declared ones; its timestamps are in `sourceTimeBase`. `owner`
  // names the file in errors. Throws ToolError.
  AudioFilter(const AVFrame& first, AVRational sourceTimeBase, const AVCodecContext& encoder, const std::string& owner);
  ~AudioFilter();
  AudioFilter(const AudioFilter&) = delete;
  AudioFilter& operator=(const AudioFilter&) = delete;

  // Hands in a frame; null marks the end.
  void push(AVFrame* frame);
  // The next frame for the encoder, its timestamp in the encoder's time base;
  // false when the filter needs more input or has ended.
  bool pull(AVFrame& frame);

 private:
  std::string owner_;
  AVRational sourceTimeBase_;
  AVRational encoderTimeBase_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
};

} // namespace stereoconv
