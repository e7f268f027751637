#include "tools/stereoconv/staging_picture.h"

#include <algorithm>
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
    frame_.reset();
    throw ToolError(owner, "cannot allocate a picture: " + avErrorText(result));
  }
  size_ = size;
}

void copyFrameToBitmap(const AVFrame& frame, std::vector<std::uint8_t>& bitmap) {
  const FrameSize size{frame.width, frame.height};
  for (int row = 0; row < size.height; ++row)
    std::memcpy(bitmapRow(bitmap, size, row), frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0],
                bitmapRowBytes(size));
}

void StagingPicture::copyFromBitmap(const std::vector<std::uint8_t>& bitmap, FrameSize picture) {
  // A filter or encoder may still hold the last picture: then write a new one.
  if (av_frame_make_writable(frame_.get()) < 0) throw std::bad_alloc();
  const std::size_t rowBytes = bitmapRowBytes(picture);
  for (int row = 0; row < size_.height; ++row) {
    std::uint8_t* to = frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0];
    std::memcpy(to, bitmapRow(bitmap, picture, std::min(row, picture.height - 1)), rowBytes);
    for (int column = picture.width; column < size_.width; ++column) std::memcpy(to + column * 3, to + rowBytes - 3, 3);
  }
}

} // namespace stereoconv
