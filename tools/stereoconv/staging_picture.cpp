/*
 * Keeps one BGR24 frame allocated by FFmpeg and moves pixels between it and packed bitmaps.
 * prepare sets the size that the copies then rely on, so it has to succeed before any of them.
 * Copies out can turn the picture by quarter turns; copies in cannot.
 */
#include "tools/stereoconv/staging_picture.h"

#include <cstring>

#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {

void StagingPicture::prepare(FrameSize size, const std::string& owner) {
  if (frame_ && size == size_) return;
  frame_.reset(av_frame_alloc());
  if (!frame_) throw std::bad_alloc();
  frame_->format = AV_PIX_FMT_BGR24;
  frame_->width = size.width;
  frame_->height = size.height;
  const int result = av_frame_get_buffer(frame_.get(), 0);
  if (result < 0) {
    // Dropping the frame makes the next call allocate again, even for a size equal to size_.
    frame_.reset();
    throw ToolError(owner, "cannot allocate a picture: " + avErrorText(result));
  }
  size_ = size;
}

void StagingPicture::copyToBitmap(std::vector<std::uint8_t>& bitmap, int quarterTurns) const {
  if (quarterTurns != 0) {
    copyTurned(bitmap, quarterTurns);
    return;
  }
  // Copied row by row, because linesize can exceed the bytes of a row's pixels.
  for (int row = 0; row < size_.height; ++row)
    std::memcpy(bitmapRow(bitmap, size_, row), frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0],
                bitmapRowBytes(size_));
}

void StagingPicture::copyTurned(std::vector<std::uint8_t>& bitmap, int quarterTurns) const {
  const int width = size_.width;
  const int height = size_.height;
  // An odd number of turns swaps the sides: 1920x1080 becomes 1080x1920.
  const FrameSize turned = quarterTurns % 2 ? FrameSize{height, width} : size_;
  for (int y = 0; y < turned.height; ++y) {
    std::uint8_t* to = bitmapRow(bitmap, turned, y);
    for (int x = 0; x < turned.width; ++x, to += 3) {
      // The stored pixel that lands at (x, y) of the turned picture.
      int sourceX = x, sourceY = y;
      // With one turn at height 1080, stored (0, 0) lands at (1079, 0) and stored (0, 1079) at (0,
      // 0).
      if (quarterTurns == 1) sourceX = y, sourceY = height - 1 - x;
      if (quarterTurns == 2) sourceX = width - 1 - x, sourceY = height - 1 - y;
      if (quarterTurns == 3) sourceX = width - 1 - y, sourceY = x;
      const std::uint8_t* from = frame_->data[0] + static_cast<std::ptrdiff_t>(sourceY) * frame_->linesize[0] + sourceX * 3;
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
}

void StagingPicture::copyFromBitmap(const std::vector<std::uint8_t>& bitmap) {
  for (int row = 0; row < size_.height; ++row)
    std::memcpy(frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0], bitmapRow(bitmap, size_, row),
                bitmapRowBytes(size_));
}

} // namespace stereoconv
