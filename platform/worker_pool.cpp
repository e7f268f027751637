#include "platform/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace sw {
namespace {

std::atomic<int> workerThreadsCount{0};

} // namespace

void setWorkerThreads(int count) { workerThreadsCount.store(std::max(count, 0), std::memory_order_relaxed); }

int workerThreadsSet() { return workerThreadsCount.load(std::memory_order_relaxed); }

} // namespace sw

namespace sw::detail {
namespace {

// Helpers spin this long for the next job before they block, and the caller
// for the last helper: waking a blocked thread costs tens of microseconds and
// the draws of a frame come in quick succession.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// Helpers spin only where the machine has this many CPUs: on smaller ones a
// spinning helper would take a core the caller or the host needs.
constexpr int kSpinningCpus = 4;
// More helpers than this are never started, whatever a device asks for.
constexpr int kMaxHelpers = 255;

// Spins until `ready()` or kSpinTime has passed; returns ready().
template <class Ready>
bool spinUntil(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= deadline) return ready();
  }
}

} // namespace

int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return std::max(1, CPU_COUNT(&set));
}

WorkerPool& WorkerPool::shared() {
  // Destroyed at exit or when the library is unloaded, which stops and joins
  // the helpers before their code goes away.
  static WorkerPool pool;
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int WorkerPool::helpers() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(threads_.size());
}

int WorkerPool::ensureHelpers(int count) {
  count = std::min(count, kMaxHelpers);
  std::lock_guard lock(mutex_);
  if (threads_.empty()) spins_ = usableCpus() >= kSpinningCpus;
  try {
    while (static_cast<int>(threads_.size()) < count) {
      threads_.reserve(static_cast<std::size_t>(count));
      threads_.emplace_back([this] { helperLoop(); });
    }
  } catch (const std::exception&) {
    // Memory or threads ran out: go on with the helpers there are.
  }
  return static_cast<int>(threads_.size());
}

void WorkerPool::lockList() {
  for (int tries = 0; listLocked_.test_and_set(std::memory_order_acquire); ++tries) {
    // A holder the system has descheduled gets the CPU back sooner if the
    // waiters yield.
    if (tries >= 64) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
    else __builtin_ia32_pause();
#endif
  }
}

void WorkerPool::unlink(PoolJob& job) {
  PoolJob** link = &open_;
  PoolJob* previous = nullptr;
  while (*link != &job) {
    if (*link == nullptr) return;
    previous = *link;
    link = &(*link)->next_;
  }
  *link = job.next_;
  if (openTail_ == &job) openTail_ = previous;
  job.next_ = nullptr;
  unclaimed_.fetch_sub(job.unclaimed_);
  job.unclaimed_ = 0;
}

PoolJob* WorkerPool::claim(int& slot) {
  lockList();
  PoolJob* job = open_;
  if (job != nullptr) {
    slot = job->nextSlot_++;
    job->active_.fetch_add(1);
    --job->unclaimed_;
    unclaimed_.fetch_sub(1);
    if (job->unclaimed_ == 0) unlink(*job);
  }
  unlockList();
  return job;
}

void WorkerPool::run(PoolJob& job, int slots) {
  const int helpers = slots > 1 ? ensureHelpers(slots - 1) : 0;
  if (helpers == 0) {
    job.run(0);
    return;
  }
  job.unclaimed_ = std::min(slots - 1, helpers);
  job.nextSlot_ = 1;
  job.active_.store(0);
  job.next_ = nullptr;
  lockList();
  if (openTail_) openTail_->next_ = &job;
  else open_ = &job;
  openTail_ = &job;
  unclaimed_.fetch_add(job.unclaimed_);
  const int wanted = job.unclaimed_;
  unlockList();
  // A helper counts itself a sleeper before it checks for work, and this
  // reads the sleepers after publishing the work: one of the two sees the
  // other.
  if (const int sleepers = sleepers_.load(); sleepers > 0) {
    { std::lock_guard lock(mutex_); }
    // One call wakes them all at once where all are wanted.
    if (wanted >= sleepers) wake_.notify_all();
    else
      for (int i = wanted; i > 0; --i) wake_.notify_one();
  }

  job.run(0);

  lockList();
  // No helper joins from now on; those inside run() finish their share.
  unlink(job);
  unlockList();
  if (job.active_.load() == 0) return;
  if (spins_ && spinUntil([&] { return job.active_.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock lock(mutex_);
  waitingCallers_.fetch_add(1);
  finished_.wait(lock, [&] { return job.active_.load() == 0; });
  waitingCallers_.fetch_sub(1);
}

void WorkerPool::helperLoop() {
  bool justWorked = false;
  for (;;) {
    int slot = 0;
    PoolJob* job = unclaimed_.load() > 0 ? claim(slot) : nullptr;
    if (job == nullptr && spins_ && justWorked &&
        spinUntil([this] { return unclaimed_.load(std::memory_order_acquire) > 0 || stopping_.load(); }))
      job = claim(slot);
    if (job == nullptr) {
      justWorked = false;
      std::unique_lock lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, [this] { return stopping_.load() || unclaimed_.load() > 0; });
      sleepers_.fetch_sub(1);
      if (stopping_.load()) return;
      continue;
    }
    job->run(slot);
    justWorked = true;
    // The job may be gone once active_ reaches 0: what follows touches only
    // the pool.
    if (job->active_.fetch_sub(1) == 1 && waitingCallers_.load() > 0) {
      std::lock_guard lock(mutex_);
      finished_.notify_all();
    }
  }
}

} // namespace sw::detail
