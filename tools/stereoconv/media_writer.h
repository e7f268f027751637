// Encoding: the output container chosen by the file name's extension, video
// as H.264 where the container and the build allow (else the container's own
// default encoder), the audio copied or re-encoded, or a single still image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/staging_picture.h"
#include "tools/stereoconv/stereo_signal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace stereoconv {

struct OutputPlan {
  const AVOutputFormat* format = nullptr;
  bool stillImage = false; // one picture, no audio
  AudioHandling audio = AudioHandling::Drop;
};

// Chooses the muxer for `target` by its extension and decides what becomes
// of `audio` (may be null). Throws ToolError for a format that cannot hold video.
OutputPlan planOutput(const std::string& target, const AVStream* audio);

struct VideoSettings {
  FrameSize size;
  AVRational timeBase;           // of the frames' timestamps
  AVRational frameRate;
  AVRational sampleAspectRatio;  // {0, 1} when unknown
  int crf = 20;
  std::string preset; // empty: the encoder's default
  StereoSignal stereo;
  int threads = 0; // the encoder's threads; 0: one per core
};

class MediaWriter : public FrameSink {
 public:
  // Opens `path` (the temporary file) for `plan` and writes the header;
  // `audio` is the source audio stream when the plan keeps it. Messages name
  // `displayName`. Throws ToolError.
  MediaWriter(const std::string& path, const std::string& displayName, const OutputPlan& plan,
              const VideoSettings& video, const AVStream* audio);
  ~MediaWriter() override;
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  // The name of the video encoder in use.
  std::string videoEncoderName() const;

  void write(MediaItem& item) override;
  void finish() override;

 private:
  void open(const std::string& path, const OutputPlan& plan, const VideoSettings& video, const AVStream* audio);
  void release();
  void openVideo(const OutputPlan& plan, const VideoSettings& video);
  void openAudioCopy(const AVStream& source);
  void openAudioEncoder(const OutputPlan& plan, const AVStream& source);
  void writeVideo(const MediaItem& item);
  void writeAudioPacket(AVPacket& packet);
  void writeAudioFrame(AVFrame& frame);
  void encodeAudioFromFifo(bool flushAll);
  void encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame);
  void writePacket(AVPacket& packet);

  std::string name_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* videoEncoder_ = nullptr;
  AVStream* videoStream_ = nullptr;
  SwsContext* scaler_ = nullptr;
  AVFrame* videoFrame_ = nullptr;
  StagingPicture staging_; // what swscale reads the converted picture from
  AVRational sourceTimeBase_{1, 1};
  std::int64_t lastVideoPts_ = INT64_MIN;
  bool stillImage_ = false;
  StereoSignal stereo_;

  AVStream* audioStream_ = nullptr;
  AVRational audioSourceTimeBase_{1, 1};
  AVCodecContext* audioEncoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* audioFifo_ = nullptr;
  AVFrame* audioFrame_ = nullptr;
  std::int64_t nextAudioPts_ = AV_NOPTS_VALUE;

  AVPacket* packet_ = nullptr;
};

} // namespace stereoconv
