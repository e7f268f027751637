// How the CPUs are shared between the converter and the codecs, and a
// thread held on a set and given its own back.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/stereoconv/cpu_share.h"

namespace stereoconv {
namespace {

std::vector<int> cpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

std::vector<int> cpusOf(const CpuSet& set) { return cpusOf(set.native()); }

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

// A thread that holds itself on a set of CPUs until its end, as a codec's
// thread or a device worker does, or that keeps the CPUs it started with.
class ParkedThread {
 public:
  explicit ParkedThread(std::optional<CpuSet> cpus)
      : thread_([this, cpus] {
          if (cpus) pthread_setaffinity_np(pthread_self(), sizeof cpus->native(), &cpus->native());
          std::unique_lock lock(mutex_);
          started_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return ended_; });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  ~ParkedThread() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::vector<int> cpus() {
    cpu_set_t now;
    CPU_ZERO(&now);
    pthread_getaffinity_np(thread_.native_handle(), sizeof now, &now);
    return cpusOf(now);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ended_ = false;
  std::thread thread_;
};

TEST(CpuLoan, LendsTheRunsCpusToTheCodecsThreadsAloneAndTakesThemBack) {
  const CpuSet own = CpuSet::ofThisThread();
  if (own.count() < 4) GTEST_SKIP() << "needs four CPUs or more";
  // The run started on three CPUs (as under taskset): one converts, two for the codecs.
  const CpuSet started = CpuSet::first(own, 3);
  const CpuShare share{CpuSet::first(started, 1), CpuSet::after(started, 1), true};
  const std::vector<int> codecs = cpusOf(share.codecs);
  const ScopedAffinity caller(share.codecs);
  ParkedThread codec(share.codecs);
  ParkedThread worker(share.converter);
  ParkedThread placed(CpuSet::first(share.codecs, 1)); // moved by the user
  CpuLoan loan(share, started);

  loan.lend();
  EXPECT_EQ(codec.cpus(), cpusOf(started)) << "lent the CPUs the run started with, no others";
  EXPECT_EQ(worker.cpus(), cpusOf(share.converter));
  EXPECT_EQ(placed.cpus(), std::vector<int>{codecs.front()});
  EXPECT_EQ(CpuSet::ofThisThread(), share.codecs) << "the calling thread stays";
  // A codec thread started while lent keeps the codecs' CPUs.
  ParkedThread late(share.codecs);
  loan.lend();
  EXPECT_EQ(late.cpus(), codecs);

  loan.takeBack();
  EXPECT_EQ(codec.cpus(), codecs);
  EXPECT_EQ(worker.cpus(), cpusOf(share.converter));
  EXPECT_EQ(placed.cpus(), std::vector<int>{codecs.front()});
  loan.takeBack();
  EXPECT_EQ(codec.cpus(), codecs);

  loan.lend();
  EXPECT_EQ(codec.cpus(), cpusOf(started));
  loan.takeBack();
  EXPECT_EQ(codec.cpus(), codecs) << "lent again and taken back again";

  loan.lendForGood();
  loan.takeBack();
  EXPECT_EQ(codec.cpus(), cpusOf(started)) << "after the last frame the loan stays";
  EXPECT_EQ(late.cpus(), codecs);
  EXPECT_EQ(worker.cpus(), cpusOf(share.converter));
}

// An encoder opened inside counts every CPU; its threads run on the codecs'.
TEST(ThreadsStartedOn, TheCallerOpensOnOneSetAndTheThreadsStartedThenRunOnTheOther) {
  const CpuSet own = CpuSet::ofThisThread();
  if (own.count() < 2) GTEST_SKIP() << "needs two CPUs or more";
  const CpuSet codecs = CpuSet::after(own, own.count() - 1);
  ParkedThread earlier(std::nullopt); // started before, on every CPU: stays there
  const ScopedAffinity caller(codecs);
  std::optional<ParkedThread> started;
  {
    const ThreadsStartedOn opening(own, codecs);
    EXPECT_EQ(CpuSet::ofThisThread(), own);
    started.emplace(std::nullopt);
    EXPECT_EQ(started->cpus(), cpusOf(own)) << "a thread starts on its opener's CPUs";
  }
  EXPECT_EQ(CpuSet::ofThisThread(), codecs);
  EXPECT_EQ(started->cpus(), cpusOf(codecs));
  EXPECT_EQ(earlier.cpus(), cpusOf(own));
}

TEST(CpuLoan, WithoutASplitNothingMoves) {
  const CpuSet own = CpuSet::ofThisThread();
  if (own.count() < 2) GTEST_SKIP() << "needs two CPUs or more";
  // --threads, or too few CPUs to split: the codecs share every CPU.
  for (const CpuShare& share : {shareCpus(own, 1), CpuShare{CpuSet::first(own, 1), CpuSet::after(own, 1), false}}) {
    ParkedThread codec(share.codecs);
    CpuLoan loan(share, own);
    loan.lend();
    EXPECT_EQ(codec.cpus(), cpusOf(share.codecs));
    loan.lendForGood();
    EXPECT_EQ(codec.cpus(), cpusOf(share.codecs));
  }
}

} // namespace
} // namespace stereoconv
