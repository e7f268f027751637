/*
 * Moves pictures between mapped GStreamer frames and a bitmap held in memory as a header followed
 * by bottom-up rows of three bytes per pixel. Packing writes the header first, then the rows;
 * unpacking takes its size from the frame and ignores the header. Pixel bytes are copied
 * unchanged, so both sides must share one channel order.
 */
#include "gst/frame_bitmaps.h"

#include <algorithm>
#include <cstring>

namespace stereoconv_gst {
namespace {

// Shifting makes the result independent of the host's byte order: 640 in 4 bytes is stored as 80
// 02 00 00 hex.
void putLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t rowBytes(int width) { return static_cast<std::size_t>(width) * 3; }

// Stored row of the picture row `row`: the bitmap keeps the bottom row first.
std::size_t storedRowOffset(int width, int height, int row) {
  // With height 4, row 0 starts three rows past the header and row 3 directly after it.
  return kBitmapHeaderBytes + rowBytes(width) * static_cast<std::size_t>(height - 1 - row);
}

} // namespace

void prepareBitmap(std::vector<std::uint8_t>& bitmap, int width, int height) {
  const std::size_t pixelBytes = rowBytes(width) * static_cast<std::size_t>(height);
  bitmap.resize(kBitmapHeaderBytes + pixelBytes);
  std::uint8_t* header = bitmap.data();
  // A reused vector keeps its old bytes through resize, so the header fields not set below need
  // this clearing.
  std::fill(header, header + kBitmapHeaderBytes, 0);
  putLittleEndian(header + 0, kBitmapHeaderBytes, 4);                    // biSize
  putLittleEndian(header + 4, static_cast<std::uint32_t>(width), 4);     // biWidth
  putLittleEndian(header + 8, static_cast<std::uint32_t>(height), 4);    // biHeight: bottom-up
  putLittleEndian(header + 12, 1, 2);                                    // biPlanes
  putLittleEndian(header + 14, 24, 2);                                   // biBitCount
  putLittleEndian(header + 20, static_cast<std::uint32_t>(pixelBytes), 4); // biSizeImage
}

void packFrame(const GstVideoFrame& frame, std::vector<std::uint8_t>& bitmap) {
  const int width = GST_VIDEO_FRAME_WIDTH(&frame);
  const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
  const auto* pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  // The frame's stride can exceed the bytes of a row, so rows are copied singly and the padding is
  // left out.
  const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
  prepareBitmap(bitmap, width, height);
  for (int row = 0; row < height; ++row)
    std::memcpy(bitmap.data() + storedRowOffset(width, height, row), pixels + stride * static_cast<std::size_t>(row),
                rowBytes(width));
}

// The bitmap must already hold the header and every row at the frame's size, and the frame must be
// mapped for writing.
void unpackFrame(const std::vector<std::uint8_t>& bitmap, GstVideoFrame& frame) {
  const int width = GST_VIDEO_FRAME_WIDTH(&frame);
  const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
  auto* pixels = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
  for (int row = 0; row < height; ++row)
    std::memcpy(pixels + stride * static_cast<std::size_t>(row), bitmap.data() + storedRowOffset(width, height, row),
                rowBytes(width));
}

} // namespace stereoconv_gst
