// The one dispatch point of the row kernels: a table per instruction-set
// level, each filled once from the one below it, so a level that lacks a
// form of its own keeps the form of the level beneath.
#include "platform/texel_kernels.h"

#include <array>
#include <atomic>

#include "platform/texel_kernels_levels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace sw {
namespace {

constexpr int kLevels = static_cast<int>(InstructionSet::Count);

#if defined(__x86_64__)
// Asked of CPUID itself: not every compiler's __builtin_cpu_supports knows
// the half-float conversions.
bool processorHasF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}
#endif

bool processorRuns(InstructionSet level) {
#if defined(__x86_64__)
  switch (level) {
  case InstructionSet::Baseline: return true;
  case InstructionSet::Sse41: return __builtin_cpu_supports("sse4.1");
  case InstructionSet::Avx2:
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && processorHasF16c();
  case InstructionSet::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  case InstructionSet::Count: break;
  }
  return false;
#else
  return level == InstructionSet::Baseline;
#endif
}

struct LevelTables {
  std::array<TexelKernels, kLevels> tables{};
  int highest = 0; // the highest level the processor runs
};

const LevelTables& levelTables() {
  static const LevelTables built = [] {
    LevelTables levels;
    using Fill = void (*)(TexelKernels&);
#if defined(__x86_64__)
    constexpr std::array<Fill, kLevels> fills{nullptr, levels::fillSse41, levels::fillAvx2, levels::fillAvx512};
#else
    constexpr std::array<Fill, kLevels> fills{};
#endif
    levels.tables[0] = referenceTexelKernels();
    for (int level = 1; level < kLevels; ++level) {
      if (fills[level] == nullptr || !processorRuns(static_cast<InstructionSet>(level))) break;
      levels.tables[level] = levels.tables[level - 1];
      fills[level](levels.tables[level]);
      levels.highest = level;
    }
    return levels;
  }();
  return built;
}

std::atomic<int> levelCap{kLevels};

} // namespace

const char* instructionSetName(InstructionSet level) {
  switch (level) {
  case InstructionSet::Baseline: return "baseline";
  case InstructionSet::Sse41: return "sse4.1";
  case InstructionSet::Avx2: return "avx2";
  case InstructionSet::Avx512: return "avx512";
  case InstructionSet::Count: break;
  }
  return "unknown";
}

InstructionSet machineInstructionSet() { return static_cast<InstructionSet>(levelTables().highest); }

const TexelKernels& texelKernels() {
  const LevelTables& levels = levelTables();
  const int cap = levelCap.load(std::memory_order_relaxed);
  return levels.tables[cap < levels.highest ? cap : levels.highest];
}

const TexelKernels* texelKernelsAt(InstructionSet level) {
  const LevelTables& levels = levelTables();
  const int index = static_cast<int>(level);
  return index >= 0 && index <= levels.highest ? &levels.tables[index] : nullptr;
}

namespace test {
void capInstructionSet(InstructionSet level) { levelCap.store(static_cast<int>(level), std::memory_order_relaxed); }
InstructionSet instructionSetCap() { return static_cast<InstructionSet>(levelCap.load(std::memory_order_relaxed)); }
} // namespace test

} // namespace sw
