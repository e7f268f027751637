// The worker threads of the process, shared by every software device, so
// that many devices cost no more threads than one.
//
// A job asks for a number of slots. The caller runs slot 0; helpers that are
// free join with slots 1, 2, ... until the job has the slots it asked for or
// the caller has finished its own share. The job hands out its work itself,
// for instance through an atomic counter, so it completes whichever slots
// joined; run() returns when every slot that joined has finished. Jobs from
// several threads may run at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace sw {

// The threads a draw of a device without a worker count of its own may use,
// the caller included, from now on. 0, the start-up value, means one per CPU
// that the thread which created the device may run on.
void setWorkerThreads(int count);
int workerThreadsSet(); // the count set, 0 if none

} // namespace sw

namespace sw::detail {

class PoolJob {
 public:
  virtual void run(int slot) = 0;

 protected:
  ~PoolJob() = default;

 private:
  friend class WorkerPool;
  // Under the pool's list lock.
  PoolJob* next_ = nullptr; // in the pool's list of jobs open to helpers
  int unclaimed_ = 0;       // slots not yet taken by a helper
  int nextSlot_ = 1;
  // Helpers inside run(). A helper's last touch of the job is the decrement
  // that leaves it, so the caller may let the job go once it reads 0.
  std::atomic<int> active_{0};
};

// A copy of `bytes` bytes handed out to the slots in pieces of `piece`.
class CopyJob final : public PoolJob {
 public:
  CopyJob(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes, std::size_t piece)
      : to_(to), from_(from), bytes_(bytes), piece_(piece) {}

  void run(int) override {
    for (;;) {
      const std::size_t begin = next_.fetch_add(piece_, std::memory_order_relaxed);
      if (begin >= bytes_) return;
      std::memcpy(to_ + begin, from_ + begin, std::min(piece_, bytes_ - begin));
    }
  }

 private:
  std::uint8_t* to_;
  const std::uint8_t* from_;
  std::size_t bytes_;
  std::size_t piece_;
  std::atomic<std::size_t> next_{0};
};

// CPUs of the thread's affinity mask, at least 1.
int usableCpus();

class WorkerPool {
 public:
  // The process's pool; its helpers start on first use.
  static WorkerPool& shared();

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on up to `slots` slots. With fewer helpers than asked for (a
  // thread could not be started) the job runs on those there are.
  void run(PoolJob& job, int slots);

  // Starts the helpers a job of `slots` slots could use, so that later
  // jobs of no more slots start no thread.
  void reserve(int slots) { ensureHelpers(slots - 1); }

  int helpers();

 private:
  // Starts helpers until there are `count`; returns how many there are.
  int ensureHelpers(int count);
  void helperLoop();
  // A slot of the oldest open job, or null; under no lock.
  PoolJob* claim(int& slot);
  void unlink(PoolJob& job); // under the list lock
  void lockList();
  void unlockList() { listLocked_.clear(std::memory_order_release); }

  // The list of open jobs changes in a few instructions under a spin lock,
  // so that helpers taking slots at once do not queue up in the kernel.
  std::atomic_flag listLocked_ = ATOMIC_FLAG_INIT;
  PoolJob* open_ = nullptr; // jobs with unclaimed slots, oldest first
  PoolJob* openTail_ = nullptr;
  std::atomic<int> unclaimed_{0}; // over every open job

  // Sleeping and waking, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::atomic<int> sleepers_{0};        // helpers blocked on wake_
  std::atomic<int> waitingCallers_{0}; // callers blocked on finished_
  std::atomic<bool> stopping_{false};
  bool spins_ = false; // helpers spin for the next job before they block; set before the first starts
  std::vector<std::thread> threads_; // under mutex_
};

} // namespace sw::detail
