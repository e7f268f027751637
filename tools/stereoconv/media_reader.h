// Decoding: any container and codec the FFmpeg libraries read. Video frames
// come out as the converter's packed bitmaps at the stream's picture size;
// the audio and subtitle streams kept come out as packets to copy or audio
// frames to re-encode.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/stereoconv/frame_loop.h"
#include "tools/stereoconv/frame_filter.h"
#include "tools/stereoconv/timestamp_mender.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace stereoconv {

enum class StreamHandling { Drop, Copy, Reencode };

// What becomes of one audio or subtitle stream of the input.
struct StreamPlan {
  const AVStream* source = nullptr;
  StreamHandling handling = StreamHandling::Drop;
  AVCodecID subtitleCodec = AV_CODEC_ID_NONE; // what re-encoded subtitles become
};

class MediaReader : public FrameSource {
 public:
  // Opens `path` as a local file and its best video stream, decoded on
  // `decoderThreads` threads (0: the decoder's choice). Throws ToolError.
  explicit MediaReader(const std::string& path, int decoderThreads = 0);
  ~MediaReader() override;
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // The upright picture's size: a display matrix turns the stored one.
  FrameSize size() const { return size_; }
  ColourTags colour() const { return colour_; }
  const AVStream& videoStream() const { return *format_->streams[videoIndex_]; }
  AVRational frameRate() const { return frameRate_; }
  // The frame count from the container, or estimated from the duration.
  std::optional<long> frameCount() const;
  const AVFormatContext& container() const { return *format_; }

  // The streams to pass on besides the video (none until this is called).
  void keepStreams(const std::vector<StreamPlan>& streams);
  // Stops after this many video frames (an image output takes one).
  void limitVideoFrames(long count) { frameLimit_ = count; }

  bool next(MediaItem& item) override;
  void cancel() override { cancelled_ = true; }

 private:
  static int interruptCallback(void* reader);
  void open(const std::string& path, int decoderThreads);
  void warnAboutDepth(const AVStream& video) const;
  void release();
  // Once drained at the end of the input, the decoders are no longer needed.
  void releaseDecoders();
  void readPacket();
  void decodeVideo(const AVPacket* packet);
  void decodeAudio(AVCodecContext* decoder, int stream, const AVPacket* packet);
  void decodeSubtitle(AVCodecContext* decoder, int stream, AVPacket* packet);
  void queueVideoFrame(AVFrame& frame);
  void queuePicture(const AVFrame& frame);

  std::string name_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* videoDecoder_ = nullptr;
  std::vector<StreamHandling> handling_;     // by stream index
  std::vector<AVCodecContext*> decoders_; // by stream index, for re-encoded audio and subtitles
  int videoIndex_ = -1;
  FrameSize size_;
  FrameSize storedSize_;
  int quarterTurns_ = 0; // clockwise, to make the stored picture upright
  ColourTags colour_;
  bool toneMap_ = false; // an HDR input
  AVRational frameRate_{25, 1};
  std::int64_t nextPts_ = 0; // for frames without a timestamp
  long frameLimit_ = -1;
  long framesQueued_ = 0;
  bool finished_ = false;
  std::deque<MediaItem> pending_;
  std::vector<std::vector<std::uint8_t>> spareBuffers_; // storage handed in for reuse
  std::optional<TimestampMender> mender_;
  AvFramePtr frame_;
  std::unique_ptr<FrameFilter> filter_; // to the upright BGR24 picture
  AvFramePtr filtered_;
  PacketPtr packet_;
  std::atomic<bool> cancelled_{false};
};

} // namespace stereoconv
