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

bool WorkerPool::ensureHelpers(int count) {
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
  return !threads_.empty();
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
  unclaimed_.fetch_sub(job.unclaimed_, std::memory_order_relaxed);
  job.unclaimed_ = 0;
}

void WorkerPool::run(PoolJob& job, int slots) {
  if (slots <= 1 || !ensureHelpers(slots - 1)) {
    job.run(0);
    return;
  }
  int wake = 0;
  {
    std::lock_guard lock(mutex_);
    job.unclaimed_ = std::min(slots - 1, static_cast<int>(threads_.size()));
    job.nextSlot_ = 1;
    job.active_.store(0, std::memory_order_relaxed);
    job.callerWaiting_ = false;
    job.next_ = nullptr;
    if (openTail_) openTail_->next_ = &job;
    else open_ = &job;
    openTail_ = &job;
    unclaimed_.fetch_add(job.unclaimed_, std::memory_order_release);
    wake = std::min(job.unclaimed_, sleepers_);
  }
  for (int i = 0; i < wake; ++i) wake_.notify_one();

  job.run(0);

  std::unique_lock lock(mutex_);
  // No helper joins from now on; those inside run() finish their share.
  unlink(job);
  if (job.active_.load(std::memory_order_relaxed) == 0) return;
  const bool spin = spins_;
  lock.unlock();
  // A helper leaves under the lock, so seeing active_ at 0 under it means
  // no helper touches the job any more.
  if (spin) spinUntil([&] { return job.active_.load(std::memory_order_acquire) == 0; });
  lock.lock();
  job.callerWaiting_ = true;
  finished_.wait(lock, [&] { return job.active_.load(std::memory_order_relaxed) == 0; });
}

void WorkerPool::helperLoop() {
  bool justWorked = false;
  for (;;) {
    PoolJob* job = nullptr;
    int slot = 0;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && open_ == nullptr) {
        if (spins_ && justWorked) {
          justWorked = false;
          lock.unlock();
          spinUntil([this] { return unclaimed_.load(std::memory_order_acquire) > 0; });
          lock.lock();
          continue;
        }
        ++sleepers_;
        wake_.wait(lock);
        --sleepers_;
      }
      if (stopping_) return;
      job = open_;
      slot = job->nextSlot_++;
      job->active_.fetch_add(1, std::memory_order_relaxed);
      --job->unclaimed_;
      unclaimed_.fetch_sub(1, std::memory_order_relaxed);
      if (job->unclaimed_ == 0) unlink(*job);
    }
    job->run(slot);
    justWorked = true;
    std::lock_guard lock(mutex_);
    if (job->active_.fetch_sub(1, std::memory_order_release) == 1 && job->callerWaiting_) finished_.notify_all();
  }
}

} // namespace sw::detail
