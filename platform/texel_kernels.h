// The row kernels of the texel rules: byte texels read, blended and stored,
// point and linear taps worked out, bitmap rows mapped to texture rows and
// back. Each kernel has a plain reference form that reads like its rule
// (texel_kernels_reference.cpp) and vector forms, one per instruction-set
// level, built from one body with that level's compile flags
// (texel_kernels_body.h). One table, filled once in rising level order,
// says which form runs; every form of a kernel stores the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

// Instruction-set levels in rising order; each includes those before it.
enum class InstructionSet : int { Baseline, Sse41, Avx2, Avx512, Count };

const char* instructionSetName(InstructionSet level);

// The highest level this build has forms for and this processor runs.
InstructionSet machineInstructionSet();

// The two rows a linear sample blends and the weight of the second.
struct RowTaps {
  const std::uint8_t* top = nullptr;
  const std::uint8_t* bottom = nullptr;
  float weight = 0;
  int width = 0; // texels in each row
};

// The column taps of linear samples along a row, indexed by target column:
// columns first[x] and second[x] of the source row, blended with weight[x].
struct ColumnTaps {
  const int* first = nullptr;
  const int* second = nullptr;
  const float* weight = nullptr;
};

// One A8R8G8B8 source of a bilinear row.
struct BilinearSource {
  RowTaps rows;
  ColumnTaps columns;
};

// One float per pixel and channel (0 blue, 1 green, 2 red): channel c of
// pixel x at channel[c][x].
struct ChannelPlanes {
  float* channel[3] = {};
};

// The blends along two rows of one source of a bilinear row, as rowBlends
// leaves them, and the weight of the second row.
struct BlendedRows {
  const ChannelPlanes* top = nullptr;
  const ChannelPlanes* bottom = nullptr;
  float weight = 0;
};

// The block search of the motion analysis, over half-float analysis images
// widened to floats (four per texel). Candidate k of texel a (0, 1) of
// block i, in texel row b (0, 1), is at padded position 2 i + a + k of that
// row of the current image, laid out channel by channel.
constexpr int kSearchCandidates = 16;
struct CandidateRows {
  const float* previous[2] = {};       // [b]: the previous image's texel rows
  const int* previousColumns = nullptr; // [2 i + a]: the column of texel a of block i
  const float* current[2][4] = {};      // [b][channel]: the current image's laid-out rows
};

// A tap of halfTapSums: pixel i reads the half-float texel (four halves)
// columns[i] of `row`, or without columns the texel step * i.
struct HalfTap {
  const std::uint8_t* row;
  const int* columns; // or null
  int step;
  const std::uint8_t* at(int i) const { return row + 8 * static_cast<std::ptrdiff_t>(columns ? columns[i] : step * i); }
  // The tap for pixels i on.
  HalfTap from(int i) const { return columns ? HalfTap{row, columns + i, step} : HalfTap{at(i), nullptr, step}; }
};
// The most taps halfTapSums adds.
constexpr int kMaxHalfTaps = 8;

// The bytes of every texel a store leaves as the row holds them, as a
// colour-write mask leaves its channels (0: every byte is stored). Bits
// 8c .. 8c + 7 of the word are channel c's byte: 0 blue, 1 green, 2 red,
// 3 alpha.
using PreservedBytes = std::uint32_t;

// The colour channels (bit c: channel c, 0 blue, 1 green, 2 red) of which a
// store preserving `preserved` writes a bit: the channels it must work out.
constexpr unsigned writtenChannels(PreservedBytes preserved) {
  unsigned channels = 0;
  for (int c = 0; c < 3; ++c)
    if (((preserved >> (8 * c)) & 0xffu) != 0xffu) channels |= 1u << c;
  return channels;
}

// The row a kernel stores into: the pixels it works out go to `pixels`,
// their bytes `preserved` kept as `keptFrom` holds them there. That is the
// row itself or, for a row that takes over a former buffer's bytes, that
// buffer's row.
struct StoredRow {
  std::uint8_t* pixels = nullptr;
  PreservedBytes preserved = 0;
  const std::uint8_t* keptFrom = nullptr; // null: pixels
  const std::uint8_t* keptRow() const { return keptFrom ? keptFrom : pixels; }
};

struct TexelKernels {
  // Pixels x0 <= x < x1 of a byte row, each opaque: red of the bilinear
  // sample of `red` at column x, green and blue of that of `greenBlue`.
  // Blends along both rows, then between them, as Sampler::sample does;
  // every weight lies in 0 .. 1, as linearTaps gives them. The row's
  // preserved bytes are kept, and a channel none of whose bits is stored is
  // not sampled, so its source may be any.
  void (*bilinearRow)(const BilinearSource& red, const BilinearSource& greenBlue, int x0, int x1,
                      const StoredRow& row);
  // The first half of bilinearRow on one source row, kept apart so that the
  // target rows that share the row blend it once: for pixels x0 <= x < x1
  // and channels from <= c < to, planes.channel[c][x] is the blend of the
  // row's texels columns.first[x] and columns.second[x] with weight[x].
  void (*rowBlends)(const std::uint8_t* row, int width, const ColumnTaps& columns, int from, int to, int x0, int x1,
                    const ChannelPlanes& planes);
  // The second half: pixels x0 <= x < x1 of a byte row, each opaque, every
  // channel the blend of its top and bottom row blends with the row weight,
  // red from `red`, green and blue from `greenBlue`, stored as bilinearRow
  // stores them. The blends and the weights lie in 0 .. 1, as rowBlends and
  // linearTaps leave them.
  void (*blendedRow)(const BlendedRows& red, const BlendedRows& greenBlue, int x0, int x1, const StoredRow& row);
  // Pixels x0 <= x < x1 of a byte row, each the opaque bilinear sample on
  // `rows` at u = (columns[x] + shift) / width of a source `n` texels wide,
  // with linearTaps's rule and clamped addressing; the row's preserved
  // bytes as for bilinearRow.
  void (*shiftedBilinearRow)(const RowTaps& rows, const double* columns, double shift, double width, int n, int x0,
                             int x1, const StoredRow& row);
  // columns[i] = pointTexel((u0 + (from + i) * du) + offset, n, clamped) for
  // i < count: the columns a span's point samples read.
  void (*pointColumns)(double u0, double du, int from, double offset, int n, int count, int* columns);
  // pixels[i] opaque, every channel c + k ((2c - b) - a) of the texels
  // c = centreRow[centre[i]], b = beforeRow[before[i]], a = afterRow[after[i]].
  void (*sharpenRow)(const std::uint8_t* centreRow, const std::uint8_t* beforeRow, const std::uint8_t* afterRow,
                     const int* centre, const int* before, const int* after, float k, int count,
                     std::uint8_t* pixels);
  // pixels[i] = texel columns[i] of `row`, opaque.
  void (*opaqueColumns)(const std::uint8_t* row, const int* columns, int count, std::uint8_t* pixels);
  // pixels[i] = texels[i], opaque: a row copy.
  void (*opaqueRun)(const std::uint8_t* texels, int count, std::uint8_t* pixels);
  // halfToFloat and floatToHalf over arrays.
  void (*halvesToFloats)(const std::uint16_t* halves, float* values, int count);
  void (*floatsToHalves)(const float* values, std::uint16_t* halves, int count);
  // The half-float texels (four halves each) at `columns` of a texture row,
  // widened: texel i's channels to values[i * stride] .. values[i * stride + 3].
  void (*halfTexels)(const std::uint8_t* row, const int* columns, int count, float* values, int stride);
  // For pixels i < count: channel by channel, the sum from zero, in tap
  // order, of the half-float texels taps[k].at(i) for k < tapCount (at most
  // kMaxHalfTaps), stored as halves (floatToHalf) at sums[4 i] on.
  void (*halfTapSums)(const HalfTap* taps, int tapCount, int count, std::uint16_t* sums);
  // For blocks i < count: cost k of block i is 255 times the sum over b and
  // a of the channels' absolute differences between texel a of the block
  // and its candidate k, added in the order b, a, channel; stored as a half
  // (floatToHalf) at targets[k / 4][4 i + k % 4].
  void (*candidateCosts)(const CandidateRows& rows, int count, std::uint16_t* const* targets);
  // A bitmap row (blue, green, red per pixel) to a texture row with alpha
  // 255, and back, dropping alpha.
  void (*expandRow)(const std::uint8_t* bgr, std::uint8_t* bgra, int width);
  void (*packRow)(const std::uint8_t* bgra, std::uint8_t* bgr, int width);
};

// The first of the columns pointColumns(u0, du, from, 0, n, count) gives
// when they are neighbours, c, c + 1, ..., or -1. Worked out from the two
// ends: the position less the pixel's index is linear in the index, so when
// both ends lie well inside one texel (by more than any rounding of the
// positions), every pixel between them does too. A -1 says nothing.
int pointColumnRun(double u0, double du, int from, int n, int count);

// The number of kernels in the table, for tests that must meet every one.
constexpr int kTexelKernelCount = sizeof(TexelKernels) / sizeof(void (*)());

// The forms of the highest level the machine runs (or the level tests cap
// it at), filled on first use.
const TexelKernels& texelKernels();

// The plain forms.
const TexelKernels& referenceTexelKernels();

// The vector forms of one level, or null when the build or the processor
// lacks it. Baseline gives the reference forms.
const TexelKernels* texelKernelsAt(InstructionSet level);

namespace test {
// Caps the level texelKernels() hands out, until called again with
// InstructionSet::Count. Not for use while draws run.
void capInstructionSet(InstructionSet level);
InstructionSet instructionSetCap(); // Count when uncapped
} // namespace test

} // namespace sw
