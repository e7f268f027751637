// The plain forms of the row kernels: one pixel at a time, through the
// device's own storage and sampling rules.
#include <cstring>

#include "platform/program.h"
#include "platform/texel_kernels.h"
#include "platform/texel_kernels_levels.h"

namespace sw {
namespace {

constexpr int kTexelBytes = 4; // blue, green, red, alpha in memory

// Channel `c` (0 blue, 1 green, 2 red) of texel `column` of a byte row.
float channel(const std::uint8_t* row, int column, int c) { return byteToUnorm(row[column * kTexelBytes + c]); }

float bilinearChannel(const RowTaps& rows, int first, int second, float weight, int c) {
  const float top = blend(channel(rows.top, first, c), channel(rows.top, second, c), weight);
  const float bottom = blend(channel(rows.bottom, first, c), channel(rows.bottom, second, c), weight);
  return blend(top, bottom, rows.weight);
}

float bilinearChannel(const BilinearSource& source, int x, int c) {
  return bilinearChannel(source.rows, source.columns.first[x], source.columns.second[x], source.columns.weight[x], c);
}

void storeOpaque(std::uint8_t* pixel, float blue, float green, float red) {
  pixel[0] = unormToByte(blue);
  pixel[1] = unormToByte(green);
  pixel[2] = unormToByte(red);
  pixel[3] = 255;
}

void bilinearRow(const BilinearSource& red, const BilinearSource& greenBlue, int x0, int x1, std::uint8_t* pixels) {
  for (int x = x0; x < x1; ++x)
    storeOpaque(pixels + x * kTexelBytes, bilinearChannel(greenBlue, x, 0), bilinearChannel(greenBlue, x, 1),
                bilinearChannel(red, x, 2));
}

void shiftedBilinearRow(const RowTaps& rows, const double* columns, double shift, double width, int n, int x0, int x1,
                        std::uint8_t* pixels) {
  for (int x = x0; x < x1; ++x) {
    const LinearTaps taps = linearTaps((columns[x] + shift) / width, n, D3DTADDRESS_CLAMP);
    const auto blended = [&](int c) { return bilinearChannel(rows, taps.first, taps.second, taps.weight, c); };
    storeOpaque(pixels + x * kTexelBytes, blended(0), blended(1), blended(2));
  }
}

void pointColumns(double u0, double du, int from, double offset, int n, int count, int* columns) {
  for (int i = 0; i < count; ++i) columns[i] = pointTexel((u0 + (from + i) * du) + offset, n, D3DTADDRESS_CLAMP);
}

float sharpen(float centre, float before, float after, float k) { return centre + k * (2.0f * centre - before - after); }

void sharpenRow(const std::uint8_t* centreRow, const std::uint8_t* beforeRow, const std::uint8_t* afterRow,
                const int* centre, const int* before, const int* after, float k, int count, std::uint8_t* pixels) {
  for (int i = 0; i < count; ++i) {
    float value[3];
    for (int c = 0; c < 3; ++c)
      value[c] = sharpen(channel(centreRow, centre[i], c), channel(beforeRow, before[i], c),
                         channel(afterRow, after[i], c), k);
    storeOpaque(pixels + i * kTexelBytes, value[0], value[1], value[2]);
  }
}

// A byte read and stored again is the same byte.
void opaqueColumns(const std::uint8_t* row, const int* columns, int count, std::uint8_t* pixels) {
  for (int i = 0; i < count; ++i) {
    std::memcpy(pixels + i * kTexelBytes, row + columns[i] * kTexelBytes, 3);
    pixels[i * kTexelBytes + 3] = 255;
  }
}

void expandRow(const std::uint8_t* bgr, std::uint8_t* bgra, int width) {
  for (int x = 0; x < width; ++x) {
    bgra[4 * x + 0] = bgr[3 * x + 0];
    bgra[4 * x + 1] = bgr[3 * x + 1];
    bgra[4 * x + 2] = bgr[3 * x + 2];
    bgra[4 * x + 3] = 255;
  }
}

void packRow(const std::uint8_t* bgra, std::uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x) {
    bgr[3 * x + 0] = bgra[4 * x + 0];
    bgr[3 * x + 1] = bgra[4 * x + 1];
    bgr[3 * x + 2] = bgra[4 * x + 2];
  }
}

} // namespace

const TexelKernels& referenceTexelKernels() {
  static constexpr TexelKernels kernels{bilinearRow, shiftedBilinearRow, pointColumns, sharpenRow,
                                        opaqueColumns, expandRow,          packRow};
  return kernels;
}

} // namespace sw
