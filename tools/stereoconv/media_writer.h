// Encoding: the output container chosen by the file name's extension, video
// as H.264 where the container and the build allow (else the container's own
// default encoder), the audio copied or re-encoded, or a single still image.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/stereoconv/audio_filter.h"
#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/media_reader.h"
#include "tools/stereoconv/frame_filter.h"
#include "tools/stereoconv/staging_picture.h"
#include "tools/stereoconv/stereo_signal.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace stereoconv {

struct OutputPlan {
  const AVOutputFormat* format = nullptr;
  bool stillImage = false; // one picture, nothing else
  std::vector<StreamPlan> streams; // the input's audio and subtitle streams
  std::vector<std::string> warnings; // one line for each stream left out
};

// Chooses the muxer named `container`, or by the extension of `target`, and
// decides what becomes of each audio and subtitle stream of `input` (may be
// null). Throws ToolError for a format that cannot hold video.
OutputPlan planOutput(const std::string& target, const AVFormatContext* input, const std::string& container = {});

struct VideoSettings {
  FrameSize size;
  AVRational timeBase;           // of the frames' timestamps
  AVRational frameRate;
  AVRational sampleAspectRatio;  // {0, 1} when unknown
  int crf = 20;
  std::string preset; // empty: the encoder's default
  StereoSignal stereo{};
  int threads = 0; // the encoder's threads; 0: one per core
  int sourceStream = -1; // the input's video stream, whose tags the output keeps
  ColourTags colour{};    // the input's, kept in the output
};

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

class MediaWriter : public FrameSink {
 public:
  // Opens `path` (the temporary file, or "-" for standard output) for `plan` and writes the header with
  // the tags and chapters of `input` (may be null). Messages name
  // `displayName`. Throws ToolError.
  MediaWriter(const std::string& path, const std::string& displayName, const OutputPlan& plan,
              const VideoSettings& video, const AVFormatContext* input);
  ~MediaWriter() override;
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  // The name of the video encoder in use.
  std::string videoEncoderName() const;

  // Brings a converted picture into the encoder's format; write() encodes it.
  void prepare(MediaItem& item) override;
  void write(MediaItem& item) override;
  void finish() override;

 private:
  // Re-encoding one audio stream.
  struct AudioEncoding {
    ~AudioEncoding();
    AVCodecContext* encoder = nullptr;
    std::unique_ptr<AudioFilter> filter; // made from the first decoded frame
    AvFramePtr ready;                    // a frame from the filter for the encoder
    std::int64_t nextPts = AV_NOPTS_VALUE;
  };
  // One kept stream of the input in the output.
  struct Track {
    AVStream* stream = nullptr; // null: not kept
    AVRational sourceTimeBase{1, 1};
    std::int64_t lastDts = AV_NOPTS_VALUE; // of copied packets, in the stream's time base
    std::unique_ptr<AudioEncoding> audio;  // re-encoded audio
    std::unique_ptr<AVCodecContext, CodecContextDeleter> subtitles; // re-encoded text subtitles
  };

  void open(const std::string& path, const OutputPlan& plan, const VideoSettings& video, const AVFormatContext* input);
  void release();
  void openVideo(const OutputPlan& plan, const VideoSettings& video);
  void openCopy(const AVStream& source);
  void openAudioEncoder(const OutputPlan& plan, const AVStream& source);
  void openSubtitleEncoder(const AVStream& source, AVCodecID target);
  void writeSubtitle(Track& track, const AVSubtitle& subtitle);
  void copyTagsAndChapters(const AVFormatContext& input);
  void preparePicture(MediaItem& item);
  void writeVideo(MediaItem& item);
  AvFramePtr takeFrame();
  void giveBackFrame(AvFramePtr frame);
  std::string pictureChain() const;
  void writeCopiedPacket(Track& track, AVPacket& packet);
  void writeAudioFrame(Track& track, AVFrame& frame);
  void encodeFilteredAudio(Track& track);
  Track* trackOf(const MediaItem& item);
  void encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame);
  void writePacket(AVPacket& packet);

  std::string name_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* videoEncoder_ = nullptr;
  AVStream* videoStream_ = nullptr;
  std::unique_ptr<FrameFilter> pictureFilter_; // BGR24 to the encoder's format
  // Frames the encoder is done with, for the next pictures: the preparing
  // thread takes them, the writing one gives them back.
  std::mutex spareFramesMutex_;
  std::vector<AvFramePtr> spareFrames_;
  StagingPicture staging_; // the converted picture, as the filter reads it
  FrameSize pictureSize_;  // the converted picture's; the encoded one may be larger
  AVRational sourceTimeBase_{1, 1};
  std::int64_t lastVideoPts_ = INT64_MIN;
  bool stillImage_ = false;
  StereoSignal stereo_;
  int videoSource_ = -1;

  std::vector<Track> tracks_; // by the source stream's index
  AVPacket* packet_ = nullptr;
};

} // namespace stereoconv
