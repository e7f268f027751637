// Every vector form of the row kernels at every instruction-set level this
// machine runs, against the reference forms: sizes from 1 x 1 up, odd
// widths, sources and targets of unequal sizes, random taps, positions and
// coefficients; the stored bytes must be the same. Every kernel of the
// table must have its case.
#include <gtest/gtest.h>

#include <random>

#include "platform/texel_kernels.h"
#include "tests/programs/row_kernel_cases.h"

namespace {

const sw::test::RowSizes kSizes[] = {{1, 1},   {1, 7},   {3, 1},       {5, 9},       {17, 17},
                                     {64, 33}, {33, 64}, {1920, 1790}, {1790, 1920}};

TEST(FastForms, EveryKernelHasItsCase) {
  EXPECT_EQ(static_cast<int>(sw::test::rowKernelCases().size()), sw::kTexelKernelCount);
}

TEST(FastForms, EveryLevelStoresTheReferenceBytes) {
  for (int level = 1; level < static_cast<int>(sw::InstructionSet::Count); ++level) {
    const auto set = static_cast<sw::InstructionSet>(level);
    const sw::TexelKernels* kernels = sw::texelKernelsAt(set);
    if (kernels == nullptr) continue;
    for (const auto& [name, makeCall] : sw::test::rowKernelCases()) {
      for (const sw::test::RowSizes& sizes : kSizes) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
          // The same inputs, and fresh outputs, for both forms.
          std::mt19937 fastDraw(seed), referenceDraw(seed);
          const sw::test::KernelCall fast = makeCall(fastDraw, sizes);
          const sw::test::KernelCall reference = makeCall(referenceDraw, sizes);
          fast.run(*kernels);
          reference.run(sw::referenceTexelKernels());
          ASSERT_EQ(fast.output(), reference.output()) << name << " at " << sw::instructionSetName(set) << ", source "
                                         << sizes.width << ", row " << sizes.count << ", seed " << seed;
        }
      }
    }
  }
}

// A cap holds the table at the level below; lifting it returns the highest.
TEST(FastForms, TheCapChoosesTheLevel) {
  const sw::InstructionSet runCap = sw::test::instructionSetCap();
  sw::test::capInstructionSet(sw::InstructionSet::Baseline);
  EXPECT_EQ(sw::texelKernels().bilinearRow, sw::referenceTexelKernels().bilinearRow);
  sw::test::capInstructionSet(sw::InstructionSet::Count);
  EXPECT_EQ(sw::texelKernels().bilinearRow, sw::texelKernelsAt(sw::machineInstructionSet())->bilinearRow);
  sw::test::capInstructionSet(runCap);
}

} // namespace
