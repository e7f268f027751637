// Timestamps that jump, as where transport streams were cut and joined
// (each part starting its clock anew), made continuous again: one offset for
// the whole input moves every later packet so that each stream carries on
// from where it was.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace stereoconv {

class TimestampMender {
 public:
  // Mends only inputs whose format allows discontinuities (AVFMT_TS_DISCONT).
  explicit TimestampMender(const AVFormatContext& input);

  // Shifts the packet's timestamps by the offset, first updating the offset
  // when the packet jumps back behind its stream or far (10 s) either way.
  void mend(AVPacket& packet);

 private:
  struct StreamClock {
    std::int64_t last = AV_NOPTS_VALUE; // the last mended dts, microseconds
    std::int64_t next = AV_NOPTS_VALUE; // where the stream's next packet is expected
  };
  const AVFormatContext& input_;
  bool enabled_;
  std::int64_t offset_ = 0; // microseconds
  std::vector<StreamClock> clocks_;
};

} // namespace stereoconv
