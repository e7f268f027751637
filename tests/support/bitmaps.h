// Packed 24-bit bitmaps in memory, as hosts hand them to the converter: a
// 40-byte header, an optional colour table, then biHeight rows of exactly
// biWidth * 3 bytes (blue, green, red), the bottom row first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/frame_image.h"

namespace test {

using Bgr = std::array<std::uint8_t, 3>; // blue, green, red

class Bitmap {
 public:
  // bitCount 8 puts a colour table of colorsUsed entries (256 when 0) in
  // front of the pixels, as the converter expects; the pixels stay 24-bit.
  Bitmap(int width, int height, std::uint16_t bitCount = 24, std::uint32_t colorsUsed = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t pixelOffset() const { return pixelOffset_; }
  std::size_t rowBytes() const { return static_cast<std::size_t>(width_) * 3; }

  void* data() { return bytes_.data(); }
  const void* data() const { return bytes_.data(); }
  FrameImage image() const { return FrameImage(bytes_.data()); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // Stored row i: row 0 is the bottom of the picture.
  std::uint8_t* storedRow(int i);
  const std::uint8_t* storedRow(int i) const;

  // Picture coordinates: (0, 0) is the top-left pixel.
  Bgr pixel(int x, int y) const;
  void setPixel(int x, int y, Bgr value);

  void fill(Bgr value);
  // Every pixel byte from a reproducible pseudo-random sequence.
  void fillRandom(std::uint32_t seed);
  // Pixel bytes 1, 2, 3, ... in storage order, wrapping after 255: each byte
  // tells where it came from in small fixtures.
  void fillCounting();

 private:
  int width_;
  int height_;
  std::size_t pixelOffset_;
  std::vector<std::uint8_t> bytes_;
};

// The header fields the converter reads, for hand-made headers.
void writeBitmapHeader(std::uint8_t* memory, int width, int height, std::uint16_t bitCount,
                       std::uint32_t colorsUsed);

} // namespace test
