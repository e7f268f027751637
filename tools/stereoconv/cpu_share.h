// How the tool's CPUs are shared between the converter's device and the
// codecs. Both keep many threads busy through a frame: on the same CPUs a
// codec thread that preempts one device worker in the middle of a draw makes
// every other worker wait for that draw's last band, and the device's waiting
// workers take CPU time the encoder needs. On CPUs of their own they never meet.
#pragma once

#include <sched.h>

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <vector>

namespace stereoconv {

class CpuSet {
 public:
  // The CPUs the calling thread may run on.
  static CpuSet ofThisThread();
  // The first `cpus` CPUs of `from`, or its CPUs after those.
  static CpuSet first(const CpuSet& from, int cpus);
  static CpuSet after(const CpuSet& from, int cpus);
  static CpuSet of(std::initializer_list<int> cpus);

  int count() const { return CPU_COUNT(&set_); }
  bool has(int cpu) const { return CPU_ISSET(cpu, &set_); }
  const cpu_set_t& native() const { return set_; }
  friend bool operator==(const CpuSet& a, const CpuSet& b) { return CPU_EQUAL(&a.set_, &b.set_); }

 private:
  CpuSet() { CPU_ZERO(&set_); }
  cpu_set_t set_;
};

struct CpuShare {
  // The device works on as many threads as the CPUs of the thread that
  // creates the converter, and starts its workers on the CPUs of the thread
  // that converts the first frame.
  CpuSet converter;
  // The decoder's and the encoder's threads, the reader, the preparing thread and the writer.
  CpuSet codecs;
  // Whether the converter converts on its CPUs, kept apart from the codecs'
  // (else its workers run wherever the system puts them).
  bool apart = false;
  int encoderThreads = 0; // 0: the encoder's own choice for its CPUs
  int decoderThreads = 0; // 0: the decoder's own choice for its CPUs

  // Where the frame loop converts.
  std::optional<CpuSet> convertingCpus() const { return apart ? std::optional(converter) : std::nullopt; }
};

// Fewer CPUs than this are shared, not split: measured on 1080p H.264, the
// split run takes 0.9 times as long on 15 CPUs, about as long on 8 and 1.15
// times as long on 4, where one stage idling leaves its CPUs unused.
inline constexpr int kSplitCpus = 12;

// `threads` as --threads gives it, 0 when not given: the converter's CPUs
// and the codecs' threads. Without it, on enough CPUs, the converter takes
// half of them, where it runs about as fast as on all, and the codecs the
// rest. A converter narrowed by --threads is not held apart: on a busy
// machine its few workers do better where the system finds room.
CpuShare shareCpus(const CpuSet& available, int threads);

// Holds the calling thread on `cpus` while it lives, and gives it back its
// CPUs from before at the end. Where the system refuses, the thread stays as it was.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(const CpuSet& cpus);
  ~ScopedAffinity();
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

 private:
  CpuSet before_;
  bool moved_ = false;
};

// Codecs opened while it lives count the CPUs of `opening` when they choose
// their threads, and the threads they start run on `cpus` from its end on:
// an encoder opened so starts the threads it would on the whole machine and
// keeps them off the converter's CPUs.
class ThreadsStartedOn {
 public:
  ThreadsStartedOn(const CpuSet& opening, const CpuSet& cpus);
  ~ThreadsStartedOn();
  ThreadsStartedOn(const ThreadsStartedOn&) = delete;
  ThreadsStartedOn& operator=(const ThreadsStartedOn&) = delete;

 private:
  std::vector<pid_t> before_;
  CpuSet cpus_;
  ScopedAffinity opening_;
};

// While the converter waits for the reader or the writer, and after its last
// frame, its CPUs would idle: the codecs' threads are lent them then, and held
// on their own again before the converter draws, so that no codec thread
// preempts a device worker. Only the threads found on exactly the codecs' CPUs
// move, to the CPUs the run started with, never more; the device's workers and
// threads the user placed elsewhere stay. Without a split nothing moves.
// Used from the converting thread only.
class CpuLoan {
 public:
  CpuLoan(const CpuShare& share, const CpuSet& available);
  CpuLoan(const CpuLoan&) = delete;
  CpuLoan& operator=(const CpuLoan&) = delete;

  // The converter waits: the codecs' threads run on every CPU. The threads
  // are found at the first call; those started later keep the codecs' CPUs.
  void lend();
  // The converter is about to draw: the lent threads return to their CPUs.
  void takeBack();
  // After the last frame: lent for the rest of the run.
  void lendForGood();

 private:
  // Moves the lent threads still on exactly `from` to `to`.
  void move(const CpuSet& from, const CpuSet& to);

  CpuSet codecs_;
  CpuSet all_;
  bool active_;
  bool found_ = false;
  bool lent_ = false;
  bool forGood_ = false;
  std::vector<pid_t> threads_;
};

} // namespace stereoconv
