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
    frame_.reset();
    throw ToolError(owner, "cannot allocate a picture: " + avErrorText(result));
  }
  size_ = size;
}

void StagingPicture::copyToBitmap(std::vector<std::uint8_t>& bitmap) const {
  for (int row = 0; row < size_.height; ++row)
    std::memcpy(bitmapRow(bitmap, size_, row), frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0],
                bitmapRowBytes(size_));
}

void StagingPicture::copyFromBitmap(const std::vector<std::uint8_t>& bitmap) {
  for (int row = 0; row < size_.height; ++row)
    std::memcpy(frame_->data[0] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[0], bitmapRow(bitmap, size_, row),
                bitmapRowBytes(size_));
}

} // namespace stereoconv
