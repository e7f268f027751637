// The caller's packed bitmap: a 40-byte BITMAPINFOHEADER, an optional colour
// table, then biHeight rows of exactly biWidth * 3 bytes (blue, green, red),
// the bottom row first and rows not padded to four bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class FrameImage {
 public:
  explicit FrameImage(const void* memory) : memory_(static_cast<const std::uint8_t*>(memory)) {}

  int width() const;  // biWidth
  int height() const; // biHeight
  // The first stored row: 40 bytes in, past a colour table of biClrUsed
  // entries (1024 bytes when biClrUsed is 0) for an 8-bit header.
  const std::uint8_t* pixels() const;
  std::uint8_t* mutablePixels() const { return const_cast<std::uint8_t*>(pixels()); }
  std::size_t rowBytes() const { return static_cast<std::size_t>(width()) * 3; }

 private:
  const std::uint8_t* memory_;
};
