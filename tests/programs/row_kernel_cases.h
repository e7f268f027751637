// One case per row kernel of the device's table: random inputs of given
// sizes, made once, and a call of the kernel on them through any level's
// table. The fast-form test compares each level's bytes with the reference
// form's; the frame-pass benchmark times each level on the same calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/texel_kernels.h"

namespace sw::test {

using Bytes = std::vector<std::uint8_t>;

// A source `width` texels wide and a target row of `count` pixels.
struct RowSizes {
  int width;
  int count;
};

// The kernel on the case's inputs with the given table, the bytes its last
// run wrote, and the pixels (or values, or blocks) a run produces.
struct KernelCall {
  std::function<void(const TexelKernels&)> run;
  std::function<Bytes()> output;
  int items = 0;
};

using KernelCase = std::function<KernelCall(std::mt19937&, const RowSizes&)>;

namespace cases {

inline Bytes randomBytes(std::mt19937& random, std::size_t count) {
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

template <typename T>
Bytes bytesOf(const std::vector<T>& values) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(values.data()),
               reinterpret_cast<const std::uint8_t*>(values.data() + values.size()));
}

// Column taps as a resampling plan makes them (rising, within the source)
// or scattered anywhere in it.
struct Columns {
  std::vector<int> first, second;
  std::vector<float> weight;
  ColumnTaps taps() const { return {first.data(), second.data(), weight.data()}; }
};

inline Columns randomColumns(std::mt19937& random, const RowSizes& sizes, bool scattered) {
  Columns columns;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int x = 0; x < sizes.count; ++x) {
    const double position = scattered ? unit(random) * sizes.width : (x + 0.5) * sizes.width / sizes.count - 0.5;
    const int first = position < 0 ? 0 : static_cast<int>(position);
    columns.first.push_back(first < sizes.width ? first : sizes.width - 1);
    columns.second.push_back(first + 1 < sizes.width ? first + 1 : sizes.width - 1);
    // Some weights exactly 0, so the copy steps are met as well.
    columns.weight.push_back(random() % 4 == 0 ? 0.0f : static_cast<float>(position - first));
  }
  return columns;
}

// The bytes a store keeps: mostly none, then the channels a red/cyan
// picture's views leave out, alpha alone, or any bits at all.
inline PreservedBytes randomPreserved(std::mt19937& random) {
  constexpr PreservedBytes kKept[] = {0, 0, 0xff00ffffu, 0xffff0000u, 0xff000000u};
  const std::size_t pick = random() % (std::size(kKept) + 1);
  return pick < std::size(kKept) ? kKept[pick] : static_cast<PreservedBytes>(random());
}

// Where a kernel stores: its pixels and, now and then, a row of other bytes
// from which it takes the bytes it preserves.
struct StoreTarget {
  Bytes pixels, kept;
  PreservedBytes preserved;
  StoredRow row(std::size_t offset = 0) {
    return {pixels.data() + offset, preserved, kept.empty() ? nullptr : kept.data() + offset};
  }
};

inline StoreTarget randomStoreTarget(std::mt19937& random, std::size_t bytes) {
  StoreTarget target{randomBytes(random, bytes), {}, randomPreserved(random)};
  if (random() % 2 == 0) target.kept = randomBytes(random, bytes);
  return target;
}

// A call whose inputs and output live in `state`, shared by both functions.
template <typename State, typename Run, typename Output>
KernelCall callOn(std::shared_ptr<State> state, int items, Run run, Output output) {
  return {[state, run](const TexelKernels& kernels) { run(kernels, *state); },
          [state, output] { return output(*state); }, items};
}

inline KernelCall bilinearRow(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes left, right;
    StoreTarget out;
    Columns a, b;
    float rowWeight;
    int x0;
    RowSizes sizes;
  };
  auto s = std::make_shared<State>();
  s->left = randomBytes(random, 8 * sizes.width);
  s->right = randomBytes(random, 8 * sizes.width);
  s->rowWeight = random() % 3 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(random);
  s->a = randomColumns(random, sizes, random() % 2 == 0);
  s->b = randomColumns(random, sizes, random() % 2 == 0);
  s->x0 = static_cast<int>(random() % sizes.count);
  s->out = randomStoreTarget(random, 4 * sizes.count * 2);
  s->sizes = sizes;
  return callOn(
      s, 2 * (sizes.count - s->x0),
      [](const TexelKernels& kernels, State& s) {
        const int width = s.sizes.width;
        const BilinearSource red{{s.left.data(), s.left.data() + 4 * width, s.rowWeight, width}, s.a.taps()};
        const BilinearSource rest{{s.right.data(), s.right.data() + 4 * width, s.rowWeight, width}, s.b.taps()};
        kernels.bilinearRow(red, rest, s.x0, s.sizes.count, s.out.row());
        kernels.bilinearRow(rest, rest, s.x0, s.sizes.count, s.out.row(4 * s.sizes.count));
      },
      [](const State& s) { return s.out.pixels; });
}

// A row's blends over any channel range a bilinear row asks for, from a
// random first pixel, into planes whose other entries must stay untouched.
inline KernelCall rowBlends(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes row;
    Columns columns;
    std::vector<float> values;
    int from, to, x0;
    RowSizes sizes;
  };
  auto s = std::make_shared<State>();
  s->row = randomBytes(random, 4 * sizes.width);
  s->columns = randomColumns(random, sizes, random() % 2 == 0);
  constexpr int kRanges[][2] = {{0, 3}, {0, 2}, {2, 3}, {0, 1}, {1, 2}, {1, 3}};
  const auto& range = kRanges[random() % std::size(kRanges)];
  s->from = range[0];
  s->to = range[1];
  s->x0 = static_cast<int>(random() % sizes.count);
  s->values.assign(3 * static_cast<std::size_t>(sizes.count), -1.0f);
  s->sizes = sizes;
  return callOn(
      s, sizes.count - s->x0,
      [](const TexelKernels& kernels, State& s) {
        float* values = s.values.data();
        const int count = s.sizes.count;
        const ChannelPlanes planes{{values, values + count, values + 2 * count}};
        kernels.rowBlends(s.row.data(), s.sizes.width, s.columns.taps(), s.from, s.to, s.x0, count, planes);
      },
      [](const State& s) { return bytesOf(s.values); });
}

// Rows' blends as rowBlends leaves them, in 0 .. 1, some on the rounding
// boundaries, blended with two sources and with one.
inline KernelCall blendedRow(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    std::vector<float> values;
    ChannelPlanes planes[4];
    float weights[2];
    StoreTarget out;
    int x0;
    RowSizes sizes;
  };
  auto s = std::make_shared<State>();
  const int count = sizes.count;
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 12 * count; ++i) {
    const std::uint32_t pick = random() % 8;
    s->values.push_back(pick == 0 ? (random() % 255 + 0.5f) / 255.0f : pick == 1 ? static_cast<float>(random() % 2)
                                                                                 : unit(random));
  }
  for (int p = 0; p < 4; ++p)
    for (int c = 0; c < 3; ++c) s->planes[p].channel[c] = s->values.data() + (3 * p + c) * count;
  for (float& weight : s->weights) weight = random() % 3 == 0 ? 0.0f : unit(random);
  s->x0 = static_cast<int>(random() % count);
  s->out = randomStoreTarget(random, 8 * static_cast<std::size_t>(count));
  s->sizes = sizes;
  return callOn(
      s, 2 * (count - s->x0),
      [](const TexelKernels& kernels, State& s) {
        const BlendedRows red{&s.planes[0], &s.planes[1], s.weights[0]};
        const BlendedRows rest{&s.planes[2], &s.planes[3], s.weights[1]};
        kernels.blendedRow(red, rest, s.x0, s.sizes.count, s.out.row());
        kernels.blendedRow(rest, rest, s.x0, s.sizes.count, s.out.row(4 * s.sizes.count));
      },
      [](const State& s) { return s.out.pixels; });
}

inline KernelCall shiftedBilinearRow(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes source;
    StoreTarget out;
    RowTaps rows;
    std::vector<double> columns;
    double shift;
    RowSizes sizes;
  };
  auto s = std::make_shared<State>();
  s->source = randomBytes(random, 8 * sizes.width);
  // A row weight of 0, as at equal heights, now and then.
  s->rows = {s->source.data(), s->source.data() + 4 * sizes.width,
             random() % 3 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(random), sizes.width};
  const double scale = std::uniform_real_distribution<double>(0.5, 1.5)(random);
  for (int x = 0; x < sizes.count; ++x) s->columns.push_back((x + 0.5) * scale);
  s->shift = std::uniform_real_distribution<double>(-3.0, 30.0)(random);
  // Now and then a dividend whose quotient the fast forms may not work out
  // themselves: 0, beyond any texel, infinite or NaN.
  if (sizes.count > 0 && random() % 4 == 0) {
    const double odd[] = {-s->shift, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
    s->columns[random() % sizes.count] = odd[random() % std::size(odd)];
  }
  s->out = randomStoreTarget(random, 4 * sizes.count);
  s->sizes = sizes;
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.shiftedBilinearRow(s.rows, s.columns.data(), s.shift, s.sizes.count, s.sizes.width, 0, s.sizes.count,
                                   s.out.row());
      },
      [](const State& s) { return s.out.pixels; });
}

inline KernelCall pointColumns(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    std::vector<int> columns;
    double u0, du, offset;
    int from;
    RowSizes sizes;
  };
  auto s = std::make_shared<State>();
  std::uniform_real_distribution<double> unit(-0.1, 1.1);
  s->columns.resize(sizes.count);
  s->du = (random() % 2 == 0 ? 1.0 : unit(random)) / sizes.count;
  s->u0 = unit(random);
  s->from = static_cast<int>(random() % 5);
  s->offset = (unit(random) - 0.5) / sizes.width;
  s->sizes = sizes;
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.pointColumns(s.u0, s.du, s.from, s.offset, s.sizes.width, s.sizes.count, s.columns.data());
      },
      [](const State& s) { return bytesOf(s.columns); });
}

inline KernelCall sharpenRow(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes source, pixels;
    Columns near, far;
    float k;
    RowSizes sizes;
  };
  auto s = std::make_shared<State>();
  s->source = randomBytes(random, 12 * sizes.width);
  s->near = randomColumns(random, sizes, false);
  s->far = randomColumns(random, sizes, true);
  s->k = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
  s->pixels.resize(4 * sizes.count);
  s->sizes = sizes;
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        const std::uint8_t* rows = s.source.data();
        const int row = 4 * s.sizes.width;
        kernels.sharpenRow(rows, rows + row, rows + 2 * row, s.near.first.data(), s.near.second.data(),
                           s.far.first.data(), s.k, s.sizes.count, s.pixels.data());
      },
      [](const State& s) { return s.pixels; });
}

inline KernelCall opaqueColumns(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes source, pixels;
    Columns columns;
    int count;
  };
  auto s = std::make_shared<State>();
  s->source = randomBytes(random, 4 * sizes.width);
  s->columns = randomColumns(random, sizes, random() % 2 == 0);
  // Now and then every other column from column 1 on, as a side-by-side
  // half shows its view, clamped at the last.
  if (random() % 3 == 0)
    for (int x = 0; x < sizes.count; ++x) s->columns.first[x] = std::min(2 * x + 1, sizes.width - 1);
  s->pixels.resize(4 * sizes.count);
  s->count = sizes.count;
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.opaqueColumns(s.source.data(), s.columns.first.data(), s.count, s.pixels.data());
      },
      [](const State& s) { return s.pixels; });
}

inline KernelCall opaqueRun(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes source, pixels;
    int count;
  };
  auto s = std::make_shared<State>();
  s->source = randomBytes(random, 4 * sizes.count);
  s->pixels.resize(4 * sizes.count);
  s->count = sizes.count;
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) { kernels.opaqueRun(s.source.data(), s.count, s.pixels.data()); },
      [](const State& s) { return s.pixels; });
}

// Every kind of half: random bits take in subnormals, infinities and NaNs.
inline KernelCall halvesToFloats(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    std::vector<std::uint16_t> halves;
    std::vector<float> values;
  };
  auto s = std::make_shared<State>();
  for (int i = 0; i < sizes.count; ++i) s->halves.push_back(static_cast<std::uint16_t>(random()));
  s->values.resize(sizes.count);
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.halvesToFloats(s.halves.data(), s.values.data(), static_cast<int>(s.halves.size()));
      },
      [](const State& s) { return bytesOf(s.values); });
}

// Random bits, and values around the half range's edges and steps.
inline KernelCall floatsToHalves(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    std::vector<float> values;
    std::vector<std::uint16_t> halves;
  };
  auto s = std::make_shared<State>();
  const float edges[] = {65504.0f, 65520.0f, 0x1p-14f, 0x1p-24f, 0x1p-25f, 1.0f + 0x1p-11f, 0.5f};
  for (int i = 0; i < sizes.count; ++i) {
    const std::uint32_t bits = random();
    float value;
    if (bits % 3 == 0) {
      std::memcpy(&value, &bits, sizeof value);
    } else {
      const float edge = edges[bits % std::size(edges)];
      value = (bits & 8 ? -edge : edge) * (1.0f + static_cast<int>((bits >> 4) % 9 - 4) * 0x1p-13f);
    }
    s->values.push_back(value);
  }
  s->halves.resize(sizes.count);
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.floatsToHalves(s.values.data(), s.halves.data(), static_cast<int>(s.values.size()));
      },
      [](const State& s) { return bytesOf(s.halves); });
}

// A half-float row of random bits (NaNs and infinities among them) read at
// scattered columns, into a layout with room between the texels or none.
inline KernelCall halfTexels(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes row;
    std::vector<int> columns;
    std::vector<float> values;
    int stride;
  };
  auto s = std::make_shared<State>();
  s->row = randomBytes(random, 8 * sizes.width);
  for (int i = 0; i < sizes.count; ++i) s->columns.push_back(static_cast<int>(random() % sizes.width));
  s->stride = 4 * (1 + static_cast<int>(random() % 5));
  s->values.assign(static_cast<std::size_t>(sizes.count) * s->stride, -1.0f);
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.halfTexels(s.row.data(), s.columns.data(), static_cast<int>(s.columns.size()), s.values.data(),
                           s.stride);
      },
      [](const State& s) { return bytesOf(s.values); });
}

// One to kMaxHalfTaps half-float rows of analysis-range values, with
// infinities, random bits (NaNs among them) and values whose sums pass the
// half range; each read at scattered columns, or one or two texels a pixel
// from its start to its very end, or, in some calls, every two taps one row
// read two texels a pixel from its first and its second texel on (the two
// columns of a 2 x 2 sum). The sums' row has room after it, which must stay
// as it was.
inline KernelCall halfTapSums(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    std::vector<Bytes> rows;
    std::vector<std::vector<int>> columns;
    std::vector<HalfTap> taps;
    std::vector<std::uint16_t> sums;
    int count;
  };
  auto s = std::make_shared<State>();
  s->count = sizes.count;
  const bool columnPairs = random() % 3 == 0;
  const int taps = columnPairs ? 2 + 2 * static_cast<int>(random() % (kMaxHalfTaps / 2))
                               : 1 + static_cast<int>(random() % kMaxHalfTaps);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto half = [&]() -> std::uint16_t {
    const std::uint32_t kind = random() % 64;
    if (kind == 0) return static_cast<std::uint16_t>(random());
    if (kind == 1) return 0x7c00; // infinity
    if (kind == 2) return 0x8000; // -0
    if (kind < 6) return floatToHalf(20000.0f * unit(random));
    return floatToHalf(4080.0f * unit(random) - 8.0f);
  };
  for (int k = 0; k < taps; ++k) {
    if (columnPairs && k % 2 == 1) {
      // Read from the row of tap k - 1, one texel further on.
      s->rows.emplace_back();
      s->columns.emplace_back();
      s->taps.push_back({nullptr, nullptr, 2});
      continue;
    }
    // Scattered, one texel a pixel, two.
    const int kind = columnPairs ? 2 : static_cast<int>(random() % 3);
    const int texels = kind == 0 ? sizes.width : std::max(kind * s->count, 1);
    Bytes row(8 * texels);
    for (int h = 0; h < 4 * texels; ++h) {
      const std::uint16_t value = half();
      std::memcpy(row.data() + 2 * h, &value, sizeof value);
    }
    std::vector<int> columns;
    if (kind == 0)
      for (int i = 0; i < s->count; ++i) columns.push_back(static_cast<int>(random() % sizes.width));
    s->rows.push_back(std::move(row));
    s->columns.push_back(std::move(columns));
    s->taps.push_back({nullptr, nullptr, std::max(kind, 1)});
  }
  for (int k = 0; k < taps; ++k) {
    s->taps[k].row = columnPairs && k % 2 == 1 ? s->rows[k - 1].data() + 8 : s->rows[k].data();
    if (!s->columns[k].empty()) s->taps[k].columns = s->columns[k].data();
  }
  s->sums.assign(4 * s->count + 3, 0xabcd);
  return callOn(
      s, s->count,
      [](const TexelKernels& kernels, State& s) {
        kernels.halfTapSums(s.taps.data(), static_cast<int>(s.taps.size()), s.count, s.sums.data());
      },
      [](const State& s) { return bytesOf(s.sums); });
}

// Values of the analysis range with large ones, infinities and NaNs among
// them, so that costs past the half range and NaN costs are stored too. One
// NaN only, the one infinity less infinity gives, since which of two NaNs
// an addition keeps is the compiler's choice of operand order.
inline KernelCall candidateCosts(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    std::vector<float> previous, current;
    std::vector<std::uint16_t> costs;
    std::vector<int> columns;
    CandidateRows rows;
    std::uint16_t* targets[4];
    int count;
  };
  auto s = std::make_shared<State>();
  s->count = sizes.count;
  const int positions = 2 * s->count + kSearchCandidates - 1;
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto value = [&] {
    const std::uint32_t kind = random() % 64;
    if (kind == 0) return std::numeric_limits<float>::infinity();
    if (kind == 1) return -std::numeric_limits<float>::quiet_NaN();
    if (kind < 6) return 400.0f * unit(random);
    return unit(random);
  };
  for (int i = 0; i < 2 * 4 * sizes.width; ++i) s->previous.push_back(value());
  for (int i = 0; i < 2 * 4 * positions; ++i) s->current.push_back(value());
  for (int i = 0; i < 2 * s->count; ++i) s->columns.push_back(static_cast<int>(random() % sizes.width));
  s->rows.previousColumns = s->columns.data();
  for (int b = 0; b < 2; ++b) {
    s->rows.previous[b] = s->previous.data() + 4 * sizes.width * b;
    for (int c = 0; c < 4; ++c) s->rows.current[b][c] = s->current.data() + positions * (4 * b + c);
  }
  // Target rows with room after each, which must stay as they were.
  const int stride = 4 * s->count + 3;
  s->costs.assign(4 * stride, 0xabcd);
  for (int t = 0; t < 4; ++t) s->targets[t] = s->costs.data() + t * stride;
  return callOn(
      s, s->count, [](const TexelKernels& kernels, State& s) { kernels.candidateCosts(s.rows, s.count, s.targets); },
      [](const State& s) { return bytesOf(s.costs); });
}

inline KernelCall expandRow(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes bitmap, texels;
    int skipped = 0; // bytes before the row, so that rows start anywhere in a 16-byte line or on its start
  };
  auto s = std::make_shared<State>();
  s->bitmap = randomBytes(random, 3 * sizes.count);
  s->skipped = random() % 2 == 0 ? 0 : static_cast<int>(random() % 16);
  s->texels.resize(s->skipped + 4 * sizes.count);
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.expandRow(s.bitmap.data(), s.texels.data() + s.skipped, static_cast<int>(s.bitmap.size() / 3));
      },
      [](const State& s) { return s.texels; });
}

inline KernelCall packRow(std::mt19937& random, const RowSizes& sizes) {
  struct State {
    Bytes texels, bitmap;
    int skipped = 0; // bytes before the row, so that rows start anywhere in a 16-byte line
  };
  auto s = std::make_shared<State>();
  s->texels = randomBytes(random, 4 * sizes.count);
  s->skipped = static_cast<int>(random() % 16);
  s->bitmap.resize(s->skipped + 3 * sizes.count);
  return callOn(
      s, sizes.count,
      [](const TexelKernels& kernels, State& s) {
        kernels.packRow(s.texels.data(), s.bitmap.data() + s.skipped, static_cast<int>(s.texels.size() / 4));
      },
      [](const State& s) { return s.bitmap; });
}

} // namespace cases

// Every kernel of the table with its case, by the kernel's name.
inline const std::vector<std::pair<std::string, KernelCase>>& rowKernelCases() {
  static const std::vector<std::pair<std::string, KernelCase>> all = {
      {"bilinearRow", cases::bilinearRow},       {"rowBlends", cases::rowBlends},
      {"blendedRow", cases::blendedRow},         {"shiftedBilinearRow", cases::shiftedBilinearRow},
      {"pointColumns", cases::pointColumns},     {"sharpenRow", cases::sharpenRow},
      {"opaqueColumns", cases::opaqueColumns},   {"opaqueRun", cases::opaqueRun},
      {"halvesToFloats", cases::halvesToFloats}, {"floatsToHalves", cases::floatsToHalves},
      {"halfTexels", cases::halfTexels},         {"halfTapSums", cases::halfTapSums},
      {"candidateCosts", cases::candidateCosts},
      {"expandRow", cases::expandRow},           {"packRow", cases::packRow},
  };
  return all;
}

} // namespace sw::test
