// STEREO_INSTRUCTION_SET=<level> (baseline, sse4.1, avx2, avx512) caps the
// row kernels for the whole run, so that every span form is compared with
// its reference form at each level the machine has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/texel_kernels.h"

namespace {

class LevelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* wanted = std::getenv("STEREO_INSTRUCTION_SET");
    if (wanted == nullptr) return;
    for (int level = 0; level < static_cast<int>(sw::InstructionSet::Count); ++level)
      if (std::string(wanted) == sw::instructionSetName(static_cast<sw::InstructionSet>(level)))
        return sw::test::capInstructionSet(static_cast<sw::InstructionSet>(level));
    FAIL() << "unknown instruction set " << wanted;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new LevelEnvironment);

} // namespace
