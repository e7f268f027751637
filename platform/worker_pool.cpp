#include "platform/worker_pool.h"

#include <chrono>

namespace sw::detail {
namespace {

// Helpers and the caller spin this long for the next job or for the last
// helper before they block: waking a blocked thread costs tens of
// microseconds, a draw at frame size a few milliseconds, and draws come in
// quick succession.
constexpr auto kSpinTime = std::chrono::microseconds(100);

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

WorkerPool::WorkerPool(int helpers) {
  threads_.reserve(static_cast<std::size_t>(helpers));
  try {
    for (int slot = 1; slot <= helpers; ++slot) threads_.emplace_back([this, slot] { helperLoop(slot); });
  } catch (...) {
    // Threads that did start must be stopped before the pool goes.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::run(PoolJob& job) {
  if (threads_.empty()) {
    job.run(0);
    return;
  }
  bool wakeSleepers;
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    running_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    wakeSleepers = sleepers_ > 0;
  }
  if (wakeSleepers) wake_.notify_all();
  job.run(0);
  const auto done = [this] { return running_.load(std::memory_order_acquire) == 0; };
  if (spinUntil(done)) return;
  std::unique_lock lock(mutex_);
  callerWaiting_ = true;
  finished_.wait(lock, done);
  callerWaiting_ = false;
}

void WorkerPool::helperLoop(int slot) {
  std::uint64_t seen = 0;
  const auto hasWork = [&] {
    return stopping_.load(std::memory_order_relaxed) || generation_.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spinUntil(hasWork)) {
      std::unique_lock lock(mutex_);
      ++sleepers_;
      wake_.wait(lock, hasWork);
      --sleepers_;
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    seen = generation_.load(std::memory_order_acquire);
    job_->run(slot);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The caller checks running_ under the lock before it blocks, so
      // taking the lock here means the notification cannot be missed.
      std::lock_guard lock(mutex_);
      if (callerWaiting_) finished_.notify_one();
    }
  }
}

} // namespace sw::detail
