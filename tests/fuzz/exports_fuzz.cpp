// Fuzz target for the exported functions: a converter begun with any
// output mode, field mode and depth, then a sequence of calls: frames whose
// headers, sizes and colour tables vary from call to call, null arguments,
// and converters ended and begun again. Every bitmap holds what its header
// promises (a host's duty); everything else is the input's to choose.
//
// Input: mode (i8), field (i8), depth (u32), then commands of one byte each
// followed by their operands (see below); a short input ends the sequence.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "api/ze2Zez3OZarozo.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  template <typename T>
  T next() {
    T value{};
    const std::size_t bytes = offset_ + sizeof value <= size_ ? sizeof value : size_ - offset_;
    if (offset_ < size_) std::memcpy(&value, data_ + offset_, bytes);
    offset_ += sizeof value;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Sizes the memory of a run can hold: an edge up to 299 either way, and a
// long edge up to 9999 only against a short one.
void limitSize(int& width, int& height) {
  width %= 10000;
  height %= 10000;
  if (static_cast<long>(std::abs(width)) * std::abs(height) > 300L * 300L) {
    if (std::abs(width) > std::abs(height))
      height %= 8;
    else
      width %= 8;
    if (static_cast<long>(std::abs(width)) * std::abs(height) > 300L * 300L) width %= 300, height %= 300;
  }
}

// A bitmap as its header describes it: 40 bytes, a colour table for an
// 8-bit header, then width * 3 bytes per row when both sizes are positive.
std::vector<std::uint8_t> bitmap(Reader& in) {
  int width = in.next<std::int16_t>();
  int height = in.next<std::int16_t>();
  const std::uint16_t bitCount = in.next<std::uint16_t>();
  const std::uint32_t colorsUsed = in.next<std::uint16_t>() % 4097;
  const std::uint8_t fill = in.next<std::uint8_t>();
  limitSize(width, height);
  const std::size_t table = bitCount == 8 ? (colorsUsed != 0 ? colorsUsed * 4 : 1024) : 0;
  const std::size_t pixels = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height * 3 : 0;
  std::vector<std::uint8_t> image(40 + table + pixels);
  std::uint32_t state = fill * 2654435761u + 1;
  for (std::size_t i = 40; i < image.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    image[i] = static_cast<std::uint8_t>(state >> 24);
  }
  const std::uint32_t headerSize = 40;
  const std::int32_t sizes[2] = {width, height};
  const std::uint16_t planes = 1;
  std::memcpy(image.data(), &headerSize, 4);
  std::memcpy(image.data() + 4, sizes, 8);
  std::memcpy(image.data() + 12, &planes, 2);
  std::memcpy(image.data() + 14, &bitCount, 2);
  std::memcpy(image.data() + 32, &colorsUsed, 4);
  return image;
}

// A result other than 0 or 1 is a fault in itself.
void check(int result) {
  if (result != 0 && result != 1) std::abort();
}

void* begin(Reader& in) {
  const int mode = in.next<std::int8_t>();
  const int field = in.next<std::int8_t>();
  const std::uint32_t depth = in.next<std::uint32_t>();
  void* converter = nullptr;
  const int result = roVI3D_ApplyBegin(&converter, mode, field, depth);
  check(result);
  if ((result == 1) != (converter != nullptr)) std::abort();
  return converter;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  void* converter = begin(in);
  for (int command = 0; command < 16 && !in.empty(); ++command) {
    const std::uint8_t op = in.next<std::uint8_t>();
    switch (op % 4) {
      case 0: // end, and begin again
        check(roVI3D_ApplyEnd(converter));
        converter = begin(in);
        break;
      case 1: { // null arguments
        std::vector<std::uint8_t> image = bitmap(in);
        void* address = image.data();
        void* nothing = nullptr;
        check(roVI3D_Apply(converter, nullptr, &address));
        check(roVI3D_Apply(converter, image.data(), nullptr));
        check(roVI3D_Apply(converter, image.data(), &nothing));
        check(roVI3D_Apply(nullptr, image.data(), &address));
        check(roVI3D_ApplyBegin(nullptr, 0, 0, 100));
        check(roVI3D_ApplyEnd(nullptr));
        break;
      }
      default: { // a frame, the output read back into a bitmap of its own header
        const std::vector<std::uint8_t> input = bitmap(in);
        std::vector<std::uint8_t> output = bitmap(in);
        void* address = output.data();
        check(roVI3D_Apply(converter, input.data(), &address));
        break;
      }
    }
  }
  check(roVI3D_ApplyEnd(converter));
  return 0;
}
