// What travels from the reader through the converter to the writer: a video
// frame as a packed bitmap, or a packet or audio frame of another kept
// stream, in demuxing order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace stereoconv {

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;

// How the picture's colours are coded: kept from the input in the output.
struct ColourTags {
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

struct MediaItem {
  enum class Kind { Video, CopiedPacket, AudioFrame, Subtitle };
  Kind kind = Kind::Video;
  std::vector<std::uint8_t> picture; // Video: the packed bitmap
  AvFramePtr encoderPicture;         // Video, once the sink prepared it: the picture for its encoder (no data: none)
  std::int64_t pts = 0;              // Video: in the reader's time base
  int stream = -1;                   // CopiedPacket, AudioFrame: the source stream's index
  PacketPtr packet;                  // CopiedPacket: audio or subtitles to be copied as they are
  AvFramePtr audio;                  // AudioFrame: decoded, to be re-encoded
  std::shared_ptr<AVSubtitle> subtitle; // Subtitle: decoded text, to be re-encoded
};

} // namespace stereoconv
