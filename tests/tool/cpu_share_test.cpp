// How the CPUs are shared between the converter and the codecs, and a
// thread held on a set and given its own back.
#include <gtest/gtest.h>

#include <pthread.h>

#include <vector>

#include "tools/stereoconv/cpu_share.h"

namespace stereoconv {
namespace {

std::vector<int> cpusOf(const CpuSet& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (set.has(cpu)) cpus.push_back(cpu);
  return cpus;
}

std::vector<int> span(int first, int last) {
  std::vector<int> cpus;
  for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  return cpus;
}

TEST(CpuShare, SplitsTheCpusWhileEachSideKeepsEnough) {
  const CpuSet fifteen = CpuSet::of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  const CpuSet three = CpuSet::of({0, 1, 2});
  const CpuSet gappedFour = CpuSet::of({2, 3, 5, 8});
  struct Case {
    const CpuSet& available;
    int threads;
    std::vector<int> converter, codecs;
  } cases[] = {
      // Half the CPUs, rounded down, to the converter; the rest to the codecs.
      {fifteen, 0, span(0, 6), span(7, 14)},
      {gappedFour, 0, {2, 3}, {5, 8}},
      // Too few to split: every stage everywhere, the converter narrowed as asked.
      {three, 0, {0, 1, 2}, {0, 1, 2}},
      {three, 2, {0, 1}, {0, 1, 2}},
      // --threads: the converter's CPUs, apart while about half at most.
      {fifteen, 1, {0}, span(1, 14)},
      {fifteen, 4, span(0, 3), span(4, 14)},
      {fifteen, 8, span(0, 7), span(8, 14)},
      {fifteen, 9, span(0, 8), span(0, 14)},
      {fifteen, 64, span(0, 14), span(0, 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CPUs " + std::to_string(c.available.count()) + ", --threads " + std::to_string(c.threads));
    const CpuShare share = shareCpus(c.available, c.threads);
    EXPECT_EQ(cpusOf(share.converter), c.converter);
    EXPECT_EQ(cpusOf(share.codecs), c.codecs);
    // The codecs' threads follow --threads; without it each codec counts its CPUs.
    EXPECT_EQ(share.encoderThreads, c.threads);
    EXPECT_EQ(share.decoderThreads, c.threads);
  }
}

TEST(CpuShare, AThreadIsHeldOnItsSetAndGetsItsOwnBack) {
  const CpuSet own = CpuSet::ofThisThread();
  if (own.count() < 2) GTEST_SKIP() << "needs two CPUs or more";
  const CpuSet last = CpuSet::after(own, own.count() - 1);
  {
    const ScopedAffinity held(last);
    EXPECT_EQ(CpuSet::ofThisThread(), last);
  }
  EXPECT_EQ(CpuSet::ofThisThread(), own);
  {
    // No CPU at all, or none the system has: the thread stays where it was.
    const ScopedAffinity none(CpuSet::of({}));
    EXPECT_EQ(CpuSet::ofThisThread(), own);
    const ScopedAffinity missing(CpuSet::of({CPU_SETSIZE - 1}));
    EXPECT_EQ(CpuSet::ofThisThread(), own);
  }
  EXPECT_EQ(CpuSet::ofThisThread(), own);
}

} // namespace
} // namespace stereoconv
