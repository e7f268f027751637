// The process's shared workers: every piece of a job runs once whichever
// helpers join, jobs from many threads run side by side, the pool is sized
// from the CPU affinity, and many converters on many threads convert as a
// lone one does without adding threads.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "api/ze2Zez3OZarozo.h"
#include "platform/worker_pool.h"
#include "tests/support/bitmaps.h"

namespace sw::testing {
namespace {

using detail::PoolJob;
using detail::WorkerPool;

// Marks piece i of `pieces` as done, handed out one at a time, and records
// the slots that took part.
class CountingJob final : public PoolJob {
 public:
  explicit CountingJob(int pieces) : done_(static_cast<std::size_t>(pieces)) {}

  void run(int slot) override {
    if (slot < 0 || slot >= kSlotsSeen) {
      badSlot_ = true;
      return;
    }
    if (slotSeen_[slot].exchange(true)) badSlot_ = true; // two runs with one slot
    for (;;) {
      const std::size_t piece = next_.fetch_add(1);
      if (piece >= done_.size()) return;
      done_[piece].fetch_add(1);
    }
  }

  bool everyPieceOnce() const {
    for (const auto& count : done_)
      if (count.load() != 1) return false;
    return true;
  }
  int highestSlot() const {
    int highest = -1;
    for (int s = 0; s < kSlotsSeen; ++s)
      if (slotSeen_[s]) highest = s;
    return highest;
  }
  bool badSlot() const { return badSlot_; }

 private:
  static constexpr int kSlotsSeen = 300;
  std::vector<std::atomic<int>> done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> slotSeen_[kSlotsSeen] = {};
  std::atomic<bool> badSlot_{false};
};

int threadsOfProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(WorkerPool, EveryPieceRunsOnceOnNoMoreSlotsThanAskedFor) {
  for (const int slots : {1, 2, 3, 16, 40}) {
    SCOPED_TRACE(::testing::Message() << slots << " slots");
    CountingJob job(5000);
    WorkerPool::shared().run(job, slots);
    EXPECT_TRUE(job.everyPieceOnce());
    EXPECT_FALSE(job.badSlot());
    EXPECT_LT(job.highestSlot(), slots);
    EXPECT_GE(job.highestSlot(), 0) << "the caller runs slot 0";
  }
}

TEST(WorkerPool, JobsFromManyThreadsRunSideBySide) {
  constexpr int kThreads = 12, kJobsEach = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < kJobsEach; ++j) {
        CountingJob job(1 + (t * 37 + j * 11) % 700);
        WorkerPool::shared().run(job, 2 + (t + j) % 7);
        if (!job.everyPieceOnce() || job.badSlot()) failures.fetch_add(1);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(WorkerPool, CpusComeFromTheAffinityOfTheThread) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(detail::usableCpus(), CPU_COUNT(&all));
  // On a thread allowed one CPU of the process's set the count is 1, however
  // many the machine has.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int seen = 0;
  std::thread narrow([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) seen = detail::usableCpus();
  });
  narrow.join();
  EXPECT_EQ(seen, 1);
}

// Red/cyan bytes from a converter that stays open until `holdOpen` lets it
// go (after `converted` counted down); empty when a call fails.
std::vector<std::uint8_t> convert(const ::test::Bitmap& input, std::latch* converted = nullptr,
                                  std::latch* holdOpen = nullptr) {
  ::test::Bitmap output(input.width(), input.height());
  void* converter = nullptr;
  if (!roVI3D_ApplyBegin(&converter, 0, 0, 100)) {
    if (converted) converted->count_down();
    return {};
  }
  void* outputImage = output.data();
  bool ok = true;
  for (int frame = 0; frame < 3; ++frame) ok = roVI3D_Apply(converter, input.data(), &outputImage) == 1 && ok;
  if (converted) converted->count_down();
  if (holdOpen) holdOpen->wait();
  roVI3D_ApplyEnd(converter);
  return ok ? output.bytes() : std::vector<std::uint8_t>{};
}

TEST(SharedWorkers, ManyConvertersOnManyThreadsConvertAsALoneOneAndAddNoThreads) {
  ::test::Bitmap input(320, 180); // the view passes are large enough to share
  input.fillRandom(20261222);
  const std::vector<std::uint8_t> alone = convert(input);
  ASSERT_FALSE(alone.empty());
  const int helpersBefore = WorkerPool::shared().helpers();
  const int threadsBefore = threadsOfProcess();

  constexpr int kConverters = 16;
  std::latch converted(kConverters), holdOpen(1);
  std::vector<std::vector<std::uint8_t>> results(kConverters);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConverters; ++c)
    threads.emplace_back([&, c] { results[c] = convert(input, &converted, &holdOpen); });
  converted.wait();
  // With every converter open, the process holds the pool as one converter
  // made it and the test's own threads, nothing per converter.
  EXPECT_EQ(WorkerPool::shared().helpers(), helpersBefore);
  EXPECT_EQ(threadsOfProcess(), threadsBefore + kConverters);
  holdOpen.count_down();
  for (std::thread& thread : threads) thread.join();
  for (int c = 0; c < kConverters; ++c) EXPECT_TRUE(results[c] == alone) << "converter " << c;
}

} // namespace
} // namespace sw::testing
