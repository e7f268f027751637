// Every vector form of the row kernels at every instruction-set level this
// machine runs, against the reference forms: sizes from 1 x 1 up, odd
// widths, sources and targets of unequal sizes, random taps, positions and
// coefficients; the stored bytes must be the same. Every kernel of the
// table must have its case here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/texel_kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::mt19937& random, std::size_t count) {
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// A source `width` texels wide and a target row of `count` pixels.
struct Sizes {
  int width;
  int count;
};

const Sizes kSizes[] = {{1, 1}, {1, 7}, {3, 1}, {5, 9}, {17, 17}, {64, 33}, {33, 64}, {1920, 1790}, {1790, 1920}};

// Runs one kernel through `run` with the given table and returns the bytes
// it wrote; the same random draw for both tables.
using Case = std::function<Bytes(const sw::TexelKernels&, std::mt19937&, const Sizes&)>;

// Column taps as a resampling plan makes them (rising, within the source)
// or scattered anywhere in it.
struct Columns {
  std::vector<int> first, second;
  std::vector<float> weight;
};

Columns randomColumns(std::mt19937& random, const Sizes& sizes, bool scattered) {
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

const std::vector<std::pair<std::string, Case>>& cases() {
  static const std::vector<std::pair<std::string, Case>> all = {
      {"bilinearRow",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         const Bytes left = randomBytes(random, 8 * sizes.width), right = randomBytes(random, 8 * sizes.width);
         const float rowWeight = random() % 3 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(random);
         const Columns a = randomColumns(random, sizes, random() % 2 == 0);
         const Columns b = randomColumns(random, sizes, random() % 2 == 0);
         const sw::BilinearSource red{{left.data(), left.data() + 4 * sizes.width, rowWeight, sizes.width},
                                      {a.first.data(), a.second.data(), a.weight.data()}};
         const sw::BilinearSource rest{{right.data(), right.data() + 4 * sizes.width, rowWeight, sizes.width},
                                       {b.first.data(), b.second.data(), b.weight.data()}};
         const int x0 = static_cast<int>(random() % sizes.count);
         Bytes pixels(4 * sizes.count * 2);
         kernels.bilinearRow(red, rest, x0, sizes.count, pixels.data());
         kernels.bilinearRow(rest, rest, x0, sizes.count, pixels.data() + 4 * sizes.count);
         return pixels;
       }},
      {"shiftedBilinearRow",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         const Bytes source = randomBytes(random, 8 * sizes.width);
         const sw::RowTaps rows{source.data(), source.data() + 4 * sizes.width,
                                std::uniform_real_distribution<float>(0, 1)(random), sizes.width};
         std::vector<double> columns;
         const double scale = std::uniform_real_distribution<double>(0.5, 1.5)(random);
         for (int x = 0; x < sizes.count; ++x) columns.push_back((x + 0.5) * scale);
         const double shift = std::uniform_real_distribution<double>(-3.0, 30.0)(random);
         Bytes pixels(4 * sizes.count);
         kernels.shiftedBilinearRow(rows, columns.data(), shift, sizes.count, sizes.width, 0, sizes.count,
                                    pixels.data());
         return pixels;
       }},
      {"pointColumns",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         std::uniform_real_distribution<double> unit(-0.1, 1.1);
         std::vector<int> columns(sizes.count);
         const double du = (random() % 2 == 0 ? 1.0 : unit(random)) / sizes.count;
         kernels.pointColumns(unit(random), du, static_cast<int>(random() % 5), (unit(random) - 0.5) / sizes.width,
                              sizes.width, sizes.count, columns.data());
         return Bytes(reinterpret_cast<const std::uint8_t*>(columns.data()),
                      reinterpret_cast<const std::uint8_t*>(columns.data() + sizes.count));
       }},
      {"sharpenRow",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         const Bytes source = randomBytes(random, 12 * sizes.width);
         const Columns near = randomColumns(random, sizes, false), far = randomColumns(random, sizes, true);
         const float k = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
         const std::uint8_t* rows[3] = {source.data(), source.data() + 4 * sizes.width, source.data() + 8 * sizes.width};
         Bytes pixels(4 * sizes.count);
         kernels.sharpenRow(rows[0], rows[1], rows[2], near.first.data(), near.second.data(), far.first.data(), k,
                            sizes.count, pixels.data());
         return pixels;
       }},
      {"opaqueColumns",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         const Bytes source = randomBytes(random, 4 * sizes.width);
         const Columns columns = randomColumns(random, sizes, random() % 2 == 0);
         Bytes pixels(4 * sizes.count);
         kernels.opaqueColumns(source.data(), columns.first.data(), sizes.count, pixels.data());
         return pixels;
       }},
      {"expandRow",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         const Bytes bitmap = randomBytes(random, 3 * sizes.count);
         Bytes texels(4 * sizes.count);
         kernels.expandRow(bitmap.data(), texels.data(), sizes.count);
         return texels;
       }},
      {"packRow",
       [](const sw::TexelKernels& kernels, std::mt19937& random, const Sizes& sizes) {
         const Bytes texels = randomBytes(random, 4 * sizes.count);
         Bytes bitmap(3 * sizes.count);
         kernels.packRow(texels.data(), bitmap.data(), sizes.count);
         return bitmap;
       }},
  };
  return all;
}

TEST(FastForms, EveryKernelHasItsCase) { EXPECT_EQ(static_cast<int>(cases().size()), sw::kTexelKernelCount); }

TEST(FastForms, EveryLevelStoresTheReferenceBytes) {
  for (int level = 1; level < static_cast<int>(sw::InstructionSet::Count); ++level) {
    const auto set = static_cast<sw::InstructionSet>(level);
    const sw::TexelKernels* kernels = sw::texelKernelsAt(set);
    if (kernels == nullptr) continue;
    for (const auto& [name, run] : cases()) {
      for (const Sizes& sizes : kSizes) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
          std::mt19937 fastDraw(seed), referenceDraw(seed);
          ASSERT_EQ(run(*kernels, fastDraw, sizes), run(sw::referenceTexelKernels(), referenceDraw, sizes))
              << name << " at " << sw::instructionSetName(set) << ", source " << sizes.width << ", row "
              << sizes.count << ", seed " << seed;
        }
      }
    }
  }
}

// A cap holds the table at the level below; lifting it returns the highest.
TEST(FastForms, TheCapChoosesTheLevel) {
  sw::test::capInstructionSet(sw::InstructionSet::Baseline);
  EXPECT_EQ(sw::texelKernels().bilinearRow, sw::referenceTexelKernels().bilinearRow);
  sw::test::capInstructionSet(sw::InstructionSet::Count);
  EXPECT_EQ(sw::texelKernels().bilinearRow, sw::texelKernelsAt(sw::machineInstructionSet())->bilinearRow);
}

} // namespace
