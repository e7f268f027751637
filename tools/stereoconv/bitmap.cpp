/*
 * Builds and reads the header in front of the pixels one byte at a time, so the stored layout
 * depends on neither the host's byte order nor struct padding.
 */
#include "tools/stereoconv/bitmap.h"

#include <algorithm>

namespace stereoconv {
namespace {

void putLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getLittleEndian(const std::uint8_t* at) {
  // The top byte is widened to unsigned before its shift, since a value of 128 or more shifted by
  // 24 would not fit an int.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

} // namespace

void prepareBitmap(std::vector<std::uint8_t>& bitmap, FrameSize size) {
  bitmap.resize(kBitmapHeaderBytes + bitmapPixelBytes(size));
  std::uint8_t* header = bitmap.data();
  // A reused bitmap still holds its old header, and the fields not written below must read zero.
  std::fill(header, header + kBitmapHeaderBytes, 0);
  putLittleEndian(header + 0, kBitmapHeaderBytes, 4);                               // biSize
  putLittleEndian(header + 4, static_cast<std::uint32_t>(size.width), 4);           // biWidth
  putLittleEndian(header + 8, static_cast<std::uint32_t>(size.height), 4);          // biHeight: bottom-up
  putLittleEndian(header + 12, 1, 2);                                               // biPlanes
  putLittleEndian(header + 14, 24, 2);                                              // biBitCount
  // Rows carry no padding: 1920 by 1080 gives 5760 * 1080 = 6220800 bytes.
  putLittleEndian(header + 20, static_cast<std::uint32_t>(bitmapPixelBytes(size)), 4); // biSizeImage
}

FrameSize bitmapSize(const std::vector<std::uint8_t>& bitmap) {
  if (bitmap.size() < kBitmapHeaderBytes) return {};
  return {static_cast<int>(getLittleEndian(bitmap.data() + 4)), static_cast<int>(getLittleEndian(bitmap.data() + 8))};
}

} // namespace stereoconv
