// The plain forms of the row kernels: one pixel at a time, through the
// device's own storage and sampling rules.
#include <cmath>
#include <cstring>

#include "platform/program.h"
#include "platform/texel_kernels.h"
#include "platform/texel_kernels_levels.h"

namespace sw {
namespace {

// Works out rows of pixels in plain scalar code and gathers the row functions in one constant
// table, handed out by the last function. Colour rows turn bytes into floats with channel(),
// combine them with blend() or sharpen(), and pack the result through storeOpaque(). Filtering
// takes one of two routes: both directions at once per pixel, or horizontal blends kept in float
// planes by rowBlends and joined vertically by blendedRow. The remaining functions copy texels,
// convert half floats, or score candidate matches. They keep no state between calls.
constexpr int kTexelBytes = 4; // blue, green, red, alpha in memory

// Channel `c` (0 blue, 1 green, 2 red) of texel `column` of a byte row.
float channel(const std::uint8_t* row, int column, int c) { return byteToUnorm(row[column * kTexelBytes + c]); }

// Blends along each row first and between the rows last, the same arithmetic in the same order as
// rowBlends followed by blendedRow.
float bilinearChannel(const RowTaps& rows, int first, int second, float weight, int c) {
  const float top = blend(channel(rows.top, first, c), channel(rows.top, second, c), weight);
  const float bottom = blend(channel(rows.bottom, first, c), channel(rows.bottom, second, c), weight);
  return blend(top, bottom, rows.weight);
}

float bilinearChannel(const BilinearSource& source, int x, int c) {
  return bilinearChannel(source.rows, source.columns.first[x], source.columns.second[x], source.columns.weight[x], c);
}

// An opaque texel, its bytes `preserved` kept as `kept` holds them.
void storeOpaque(std::uint8_t* pixel, float blue, float green, float red, PreservedBytes preserved,
                 const std::uint8_t* kept) {
  const std::uint32_t stored = unormToByte(blue) | unormToByte(green) << 8 | unormToByte(red) << 16 | 0xff000000u;
  // The kept bytes are read before the store, so `kept` and `pixel` may be the same address;
  // memcpy also spares both any alignment requirement.
  std::uint32_t held;
  std::memcpy(&held, kept, sizeof held);
  // `preserved` is a bit mask over the packed texel: 0xff000000 takes alpha from `kept` and the
  // three colours from the new value, 0 takes everything new.
  const std::uint32_t texel = (stored & ~preserved) | (held & preserved);
  std::memcpy(pixel, &texel, sizeof texel);
}

// The opaque texel of blue and green from greenBlue(c), red from red(c),
// each channel worked out only when the store writes any of it.
template <typename GreenBlue, typename Red>
void storeWritten(const StoredRow& row, int x, GreenBlue greenBlue, Red red) {
  const unsigned channels = writtenChannels(row.preserved);
  // A skipped channel yields 0, which never reaches memory because the mask in storeOpaque
  // replaces that byte with the kept one.
  const auto written = [&](int c, auto sample) { return (channels >> c & 1u) != 0 ? sample(c) : 0.0f; };
  storeOpaque(row.pixels + x * kTexelBytes, written(0, greenBlue), written(1, greenBlue), written(2, red),
              row.preserved, row.keptRow() + x * kTexelBytes);
}

void bilinearRow(const BilinearSource& red, const BilinearSource& greenBlue, int x0, int x1, const StoredRow& row) {
  for (int x = x0; x < x1; ++x) {
    storeWritten(row, x, [&](int c) { return bilinearChannel(greenBlue, x, c); },
                 [&](int c) { return bilinearChannel(red, x, c); });
  }
}

// Fills only channels `from` up to but not including `to`, at absolute x, so green-blue (0 to 2)
// and red (2 to 3) can come from different rows and column taps.
void rowBlends(const std::uint8_t* row, int, const ColumnTaps& columns, int from, int to, int x0, int x1,
               const ChannelPlanes& planes) {
  for (int x = x0; x < x1; ++x)
    for (int c = from; c < to; ++c)
      planes.channel[c][x] = blend(channel(row, columns.first[x], c), channel(row, columns.second[x], c),
                                   columns.weight[x]);
}

float blendedChannel(const BlendedRows& rows, int x, int c) {
  return blend(rows.top->channel[c][x], rows.bottom->channel[c][x], rows.weight);
}

// The planes must already hold x0 to x1 - 1: channels 0 and 1 in `greenBlue`, channel 2 in `red`,
// wherever the store writes them.
void blendedRow(const BlendedRows& red, const BlendedRows& greenBlue, int x0, int x1, const StoredRow& row) {
  for (int x = x0; x < x1; ++x) {
    storeWritten(row, x, [&](int c) { return blendedChannel(greenBlue, x, c); },
                 [&](int c) { return blendedChannel(red, x, c); });
  }
}

void shiftedBilinearRow(const RowTaps& rows, const double* columns, double shift, double width, int n, int x0, int x1,
                        const StoredRow& row) {
  for (int x = x0; x < x1; ++x) {
    // `shift` is in the units of `columns`, as it is added before the division by `width`. The
    // taps depend on x alone, so one set serves all three channels.
    const LinearTaps taps = linearTaps((columns[x] + shift) / width, n, D3DTADDRESS_CLAMP);
    const auto sample = [&](int c) { return bilinearChannel(rows, taps.first, taps.second, taps.weight, c); };
    storeWritten(row, x, sample, sample);
  }
}

void pointColumns(double u0, double du, int from, double offset, int n, int count, int* columns) {
  // Each position is computed from its index instead of by adding du repeatedly, so rounding
  // errors do not build up along the row.
  for (int i = 0; i < count; ++i) columns[i] = pointTexel((u0 + (from + i) * du) + offset, n, D3DTADDRESS_CLAMP);
}

// A flat area stays as it is, since the bracket is 0. Centre 0.5 with neighbours 0.25 and 0.5 and
// k = 1 gives 0.75; the result can leave 0..1, as centre 1 with neighbours 0 and k = 1 gives 3.
float sharpen(float centre, float before, float after, float k) {
  return centre + k * (2.0f * centre - before - after);
}

void sharpenRow(const std::uint8_t* centreRow, const std::uint8_t* beforeRow, const std::uint8_t* afterRow,
                const int* centre, const int* before, const int* after, float k, int count, std::uint8_t* pixels) {
  for (int i = 0; i < count; ++i) {
    float value[3];
    for (int c = 0; c < 3; ++c)
      value[c] = sharpen(channel(centreRow, centre[i], c), channel(beforeRow, before[i], c),
                         channel(afterRow, after[i], c), k);
    // With a mask of 0 no kept byte survives; the pixel itself is passed merely as something
    // readable.
    storeOpaque(pixels + i * kTexelBytes, value[0], value[1], value[2], 0, pixels + i * kTexelBytes);
  }
}

// A byte read and stored again is the same byte.
void opaqueColumns(const std::uint8_t* row, const int* columns, int count, std::uint8_t* pixels) {
  for (int i = 0; i < count; ++i) {
    std::memcpy(pixels + i * kTexelBytes, row + columns[i] * kTexelBytes, 3);
    pixels[i * kTexelBytes + 3] = 255;
  }
}

// Gives what opaqueColumns gives for columns 0, 1, 2 and so on, without a column table.
void opaqueRun(const std::uint8_t* texels, int count, std::uint8_t* pixels) {
  for (int i = 0; i < count; ++i) {
    std::memcpy(pixels + i * kTexelBytes, texels + i * kTexelBytes, 3);
    pixels[i * kTexelBytes + 3] = 255;
  }
}

void halvesToFloats(const std::uint16_t* halves, float* values, int count) {
  for (int i = 0; i < count; ++i) values[i] = halfToFloat(halves[i]);
}

void floatsToHalves(const float* values, std::uint16_t* halves, int count) {
  for (int i = 0; i < count; ++i) halves[i] = floatToHalf(values[i]);
}

// A texel here is four halves, 8 bytes. `stride` counts floats between texels; above 4, the floats
// in between are left untouched.
void halfTexels(const std::uint8_t* row, const int* columns, int count, float* values, int stride) {
  for (int i = 0; i < count; ++i) {
    std::uint16_t halves[4];
    std::memcpy(halves, row + columns[i] * 8, sizeof halves);
    for (int c = 0; c < 4; ++c) values[i * stride + c] = halfToFloat(halves[c]);
  }
}

void halfTapSums(const HalfTap* taps, int tapCount, int count, std::uint16_t* sums) {
  for (int i = 0; i < count; ++i) {
    // The sum stays in float and is rounded to half once at the end, so no precision is lost
    // between taps.
    float sum[4] = {};
    for (int k = 0; k < tapCount; ++k) {
      std::uint16_t halves[4];
      std::memcpy(halves, taps[k].at(i), sizeof halves);
      for (int c = 0; c < 4; ++c) sum[c] += halfToFloat(halves[c]);
    }
    for (int c = 0; c < 4; ++c) sums[4 * i + c] = floatToHalf(sum[c]);
  }
}

// Scores, for each output pixel, a 2x2 block of the previous rows against blocks of the current
// rows shifted by k columns, summing absolute differences over four channels. Lower means a closer
// match.
void candidateCosts(const CandidateRows& rows, int count, std::uint16_t* const* targets) {
  for (int i = 0; i < count; ++i) {
    float sum[kSearchCandidates] = {};
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 2; ++a) {
        const float* p = rows.previous[b] + 4 * rows.previousColumns[2 * i + a];
        for (int k = 0; k < kSearchCandidates; ++k) {
          // Pixel 3, a = 1, k = 2 reads current column 9. The current rows therefore need 2 *
          // count + kSearchCandidates - 1 columns.
          const int at = 2 * i + a + k;
          const float* const* c = rows.current[b];
          sum[k] += std::fabs(p[0] - c[0][at]) + std::fabs(p[1] - c[1][at]) + std::fabs(p[2] - c[2][at]) +
                    std::fabs(p[3] - c[3][at]);
        }
      }
    // Four candidates share a target, one per channel: candidate 6 lands in channel 2 of
    // targets[1].
    for (int k = 0; k < kSearchCandidates; ++k) targets[k / 4][4 * i + k % 4] = floatToHalf(255.0f * sum[k]);
  }
}

// The buffers must not share a start: the alpha of pixel 0 would overwrite the blue of pixel 1
// before it is read.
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

// Returns the first column when the positions fall on `count` consecutive texels, otherwise -1.
// With n = 8, u0 = 1/16, du = 1/8, from = 2 and count = 4 the ends are 2.5 and 5.5, so the answer
// is 2; du = 1/16 ends at 3 where 4 is due, so -1.
int pointColumnRun(double u0, double du, int from, int n, int count) {
  if (count <= 0 || n <= 0 || n > (1 << 20)) return -1;
  const double first = (u0 + from * du) * n;
  const double last = (u0 + (from + count - 1) * du) * n;
  // Positions below 2^21 are rounded by less than 1e-9 on their way.
  if (!(std::fabs(first) < 0x1p21) || !(std::fabs(last) < 0x1p21)) return -1;
  constexpr double kMargin = 1e-7;
  const double column = std::floor(first);
  // Checking the two ends is enough: positions are linear in the index, so the distance past the
  // expected column lies between those of the ends. Positions too near a texel edge are refused,
  // as rounding could move them to a neighbour.
  const auto inside = [&](double position, int index) {
    const double past = position - (column + index);
    return past >= kMargin && past <= 1.0 - kEdgeTolerance - kMargin;
  };
  if (!inside(first, 0) || !inside(last, count - 1)) return -1;
  // The whole run must lie inside the row, so clamping never applies: column 5 with count 4 and n
  // = 8 is refused.
  if (column < 0 || column + count > n) return -1;
  return static_cast<int>(column);
}

const TexelKernels& referenceTexelKernels() {
  // The entries are matched to the table's members by position. expandRow and packRow have the
  // same signature, so swapping them would still compile.
  static constexpr TexelKernels kernels{bilinearRow,    rowBlends,      blendedRow,     shiftedBilinearRow,
                                        pointColumns,   sharpenRow,     opaqueColumns,  opaqueRun,
                                        halvesToFloats, floatsToHalves, halfTexels,     halfTapSums,
                                        candidateCosts,
                                        expandRow,      packRow};
  return kernels;
}

} // namespace sw
