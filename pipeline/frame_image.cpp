#include "pipeline/frame_image.h"

#include <cstring>

namespace {

// Header fields are read byte-wise: the host's block need not be aligned.
template <typename T>
T field(const std::uint8_t* memory, std::size_t offset) {
  T value;
  std::memcpy(&value, memory + offset, sizeof value);
  return value;
}

constexpr std::size_t kHeaderBytes = 40;
constexpr std::size_t kWidthOffset = 4;
constexpr std::size_t kHeightOffset = 8;
constexpr std::size_t kBitCountOffset = 14;
constexpr std::size_t kColorsUsedOffset = 32;

} // namespace

int FrameImage::width() const { return field<std::int32_t>(memory_, kWidthOffset); }

int FrameImage::height() const { return field<std::int32_t>(memory_, kHeightOffset); }

const std::uint8_t* FrameImage::pixels() const {
  // Only an 8-bit header announces a colour table; the pixels themselves are
  // 24-bit whatever the header says.
  std::size_t colourTable = 0;
  if (field<std::uint16_t>(memory_, kBitCountOffset) == 8) {
    const std::uint32_t colorsUsed = field<std::uint32_t>(memory_, kColorsUsedOffset);
    colourTable = colorsUsed != 0 ? static_cast<std::size_t>(colorsUsed) * 4 : 1024;
  }
  return memory_ + kHeaderBytes + colourTable;
}
