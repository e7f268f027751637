// A BGR24 picture in a frame FFmpeg allocated, between swscale and the
// converter's packed bitmaps. swscale's vector paths read and write whole
// vectors past the end of a row, so it must only see buffers with FFmpeg's
// alignment and padding, never the tightly packed bottom-up bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/stereoconv/media_item.h"
#include "tools/stereoconv/options.h"

namespace stereoconv {

class StagingPicture {
 public:
  // (Re)allocates the frame for `size` when it differs; `owner` names the
  // file in errors.
  void prepare(FrameSize size, const std::string& owner);
  AVFrame& frame() { return *frame_; }

  // The staging frame into `bitmap`, turned clockwise by `quarterTurns`
  // (`bitmap` sized for the turned picture); or a bitmap of the frame's size back.
  void copyToBitmap(std::vector<std::uint8_t>& bitmap, int quarterTurns = 0) const;
  void copyFromBitmap(const std::vector<std::uint8_t>& bitmap);

 private:
  void copyTurned(std::vector<std::uint8_t>& bitmap, int quarterTurns) const;

  FrameSize size_;
  AvFramePtr frame_;
};

} // namespace stereoconv
