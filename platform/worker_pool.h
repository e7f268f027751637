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

#include <atomic>
#include <condition_variable>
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
  // Under the pool's lock.
  PoolJob* next_ = nullptr; // in the pool's list of jobs open to helpers
  int unclaimed_ = 0;       // slots not yet taken by a helper
  int nextSlot_ = 1;
  std::atomic<int> active_{0}; // helpers inside run(); changed under the lock
  bool callerWaiting_ = false;
};

// CPUs of the process's affinity mask, at least 1.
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
  // Starts helpers until there are `count`; false when none can be had.
  bool ensureHelpers(int count);
  void helperLoop();
  void unlink(PoolJob& job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  PoolJob* open_ = nullptr; // jobs with unclaimed slots, oldest first
  PoolJob* openTail_ = nullptr;
  std::atomic<int> unclaimed_{0}; // over every open job, for helpers that spin
  int sleepers_ = 0;              // helpers blocked on wake_
  bool stopping_ = false;
  bool spins_ = false; // helpers spin for the next job before they block
  std::vector<std::thread> threads_;
};

} // namespace sw::detail
