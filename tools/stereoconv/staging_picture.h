// A BGR24 picture in a frame FFmpeg allocated, between FFmpeg's converters
// and the converter's packed bitmaps. FFmpeg's vector paths read and write whole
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

  // A bitmap of `picture` size, at most the frame's, into the frame; the
  // columns and rows beyond it repeat its last column and row.
  void copyFromBitmap(const std::vector<std::uint8_t>& bitmap, FrameSize picture);
  void copyFromBitmap(const std::vector<std::uint8_t>& bitmap) { copyFromBitmap(bitmap, size_); }

 private:
  FrameSize size_;
  AvFramePtr frame_;
};

// The rows of a BGR24 frame into `bitmap`, sized for the frame.
void copyFrameToBitmap(const AVFrame& frame, std::vector<std::uint8_t>& bitmap);

} // namespace stereoconv
