// The converter's packed bitmaps: a 40-byte BITMAPINFOHEADER, then the rows
// of exactly width * 3 bytes (blue, green, red), the bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/stereoconv/options.h"

namespace stereoconv {

inline constexpr std::size_t kBitmapHeaderBytes = 40;

inline std::size_t bitmapRowBytes(FrameSize size) { return static_cast<std::size_t>(size.width) * 3; }
inline std::size_t bitmapPixelBytes(FrameSize size) { return bitmapRowBytes(size) * static_cast<std::size_t>(size.height); }

// Sizes `bitmap` for `size` (reusing its storage) and writes the header of a
// 24-bit picture; the pixels are left as they were.
void prepareBitmap(std::vector<std::uint8_t>& bitmap, FrameSize size);

// The bitmap's size from its header.
FrameSize bitmapSize(const std::vector<std::uint8_t>& bitmap);

// Row `pictureRow` counted from the top of the picture.
inline std::uint8_t* bitmapRow(std::vector<std::uint8_t>& bitmap, FrameSize size, int pictureRow) {
  return bitmap.data() + kBitmapHeaderBytes + bitmapRowBytes(size) * static_cast<std::size_t>(size.height - 1 - pictureRow);
}
inline const std::uint8_t* bitmapRow(const std::vector<std::uint8_t>& bitmap, FrameSize size, int pictureRow) {
  return bitmap.data() + kBitmapHeaderBytes + bitmapRowBytes(size) * static_cast<std::size_t>(size.height - 1 - pictureRow);
}

} // namespace stereoconv
