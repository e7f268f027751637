/*
 * Builds a bitmap as one block of bytes: header, colour table if there is one, then pixels. The
 * constructor fixes the offset of the first pixel, sizes the block and writes the header; the
 * pixel accessors and fills then work from that offset, so they leave the header and table as the
 * constructor made them.
 */
#include "tests/support/bitmaps.h"

#include <cstring>
#include <random>

namespace test {

namespace {

// Four bytes per entry: an 8-bit header with 16 colours gives 64 bytes, so the pixels start at 40
// + 64 = 104.
std::size_t colourTableBytes(std::uint16_t bitCount, std::uint32_t colorsUsed) {
  if (bitCount != 8) return 0;
  return colorsUsed == 0 ? 1024 : static_cast<std::size_t>(colorsUsed) * 4;
}

template <typename T>
void put(std::uint8_t* memory, std::size_t offset, T value) {
  std::memcpy(memory + offset, &value, sizeof value);
}

} // namespace

void writeBitmapHeader(std::uint8_t* memory, int width, int height, std::uint16_t bitCount,
                       std::uint32_t colorsUsed) {
  // Clears exactly 40 bytes, so the fields not set below read as zero; the caller must own at
  // least that many.
  std::memset(memory, 0, 40);
  put<std::uint32_t>(memory, 0, 40);
  put<std::int32_t>(memory, 4, width);
  put<std::int32_t>(memory, 8, height);
  put<std::uint16_t>(memory, 12, 1);
  put<std::uint16_t>(memory, 14, bitCount);
  put<std::uint32_t>(memory, 32, colorsUsed);
}

Bitmap::Bitmap(int width, int height, std::uint16_t bitCount, std::uint32_t colorsUsed)
    : width_(width), height_(height), pixelOffset_(40 + colourTableBytes(bitCount, colorsUsed)) {
  // A negative height (a top-down header) still gets its |height| rows, so
  // that a converter that wrongly read them would read owned memory.
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -static_cast<long>(height) : height);
  const std::size_t columns = static_cast<std::size_t>(width < 0 ? 0 : width);
  bytes_.assign(pixelOffset_ + rows * columns * 3, 0);
  writeBitmapHeader(bytes_.data(), width, height, bitCount, colorsUsed);
}

std::uint8_t* Bitmap::storedRow(int i) { return bytes_.data() + pixelOffset_ + i * rowBytes(); }

const std::uint8_t* Bitmap::storedRow(int i) const {
  return bytes_.data() + pixelOffset_ + i * rowBytes();
}

// Stored rows run bottom up, hence the flip: with height 4, y = 0 is stored row 3.
Bgr Bitmap::pixel(int x, int y) const {
  const std::uint8_t* p = storedRow(height_ - 1 - y) + x * 3;
  return {p[0], p[1], p[2]};
}

void Bitmap::setPixel(int x, int y, Bgr value) {
  std::uint8_t* p = storedRow(height_ - 1 - y) + x * 3;
  p[0] = value[0];
  p[1] = value[1];
  p[2] = value[2];
}

void Bitmap::fill(Bgr value) {
  for (std::size_t at = pixelOffset_; at + 3 <= bytes_.size(); at += 3)
    std::memcpy(bytes_.data() + at, value.data(), 3);
}

void Bitmap::fillRandom(std::uint32_t seed) {
  std::mt19937 generator(seed);
  for (std::size_t at = pixelOffset_; at < bytes_.size(); ++at)
    bytes_[at] = static_cast<std::uint8_t>(generator() >> 24);
}

void Bitmap::fillCounting() {
  // Offset 254 gets 255 and offset 255 gets 1 again, so no pixel byte is ever 0.
  for (std::size_t at = pixelOffset_; at < bytes_.size(); ++at)
    bytes_[at] = static_cast<std::uint8_t>((at - pixelOffset_) % 255 + 1);
}

} // namespace test
