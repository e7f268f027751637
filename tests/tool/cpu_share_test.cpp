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

TEST(CpuShare, SplitsManyCpusUnlessThreadsAreGiven) {
  const CpuSet fifteen = CpuSet::of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  const CpuSet evenTwelve = CpuSet::of({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22});
  const CpuSet eleven = CpuSet::first(fifteen, 11);
  const CpuSet three = CpuSet::of({0, 1, 2});
  struct Case {
    const CpuSet& available;
    int threads;
    std::vector<int> converter, codecs;
    bool apart;
  } cases[] = {
      // Half the CPUs, rounded down, to the converter, by count where the set has gaps.
      {fifteen, 0, span(0, 6), span(7, 14), true},
      {evenTwelve, 0, {0, 2, 4, 6, 8, 10}, {12, 14, 16, 18, 20, 22}, true},
      // Too few to split: every stage everywhere.
      {eleven, 0, span(0, 10), span(0, 10), false},
      {three, 0, {0, 1, 2}, {0, 1, 2}, false},
      // --threads narrows the converter, which is then not held apart.
      {three, 2, {0, 1}, {0, 1, 2}, false},
      {fifteen, 1, {0}, span(0, 14), false},
      {fifteen, 4, span(0, 3), span(0, 14), false},
      {fifteen, 64, span(0, 14), span(0, 14), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CPUs " + std::to_string(c.available.count()) + ", --threads " + std::to_string(c.threads));
    const CpuShare share = shareCpus(c.available, c.threads);
    EXPECT_EQ(cpusOf(share.converter), c.converter);
    EXPECT_EQ(cpusOf(share.codecs), c.codecs);
    EXPECT_EQ(share.apart, c.apart);
    EXPECT_EQ(share.convertingCpus().has_value(), c.apart);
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
