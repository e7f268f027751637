// The software device's own threads. A job runs once on every helper thread
// and once on the caller, each with its own slot number (the caller is slot
// 0); the job hands out its work itself, for instance through an atomic
// counter, and run() returns when every slot has finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sw::detail {

class PoolJob {
 public:
  virtual void run(int slot) = 0;

 protected:
  ~PoolJob() = default;
};

class WorkerPool {
 public:
  explicit WorkerPool(int helpers); // threads besides the caller
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int slots() const { return static_cast<int>(threads_.size()) + 1; }
  void run(PoolJob& job);

 private:
  void helperLoop(int slot);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  PoolJob* job_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> running_{0}; // helpers still working on the current job
  std::atomic<bool> stopping_{false};
  int sleepers_ = 0; // helpers blocked on wake_, under mutex_
  bool callerWaiting_ = false; // the caller is blocked on finished_, under mutex_
  std::vector<std::thread> threads_;
};

} // namespace sw::detail
