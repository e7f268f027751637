/*
 * Splits the CPUs between converter and codecs and moves threads by setting their affinity.
 * shareCpus decides the two sets; ScopedAffinity places the calling thread, while ThreadsStartedOn
 * and CpuLoan find other threads through /proc and place those. A refused move raises no error, so
 * a run goes on with its threads where they were.
 */
#include "tools/stereoconv/cpu_share.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace stereoconv {

CpuSet CpuSet::ofThisThread() {
  CpuSet cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof cpus.set_, &cpus.set_) != 0 || cpus.count() == 0) {
    CPU_ZERO(&cpus.set_);
    // hardware_concurrency may return 0 when the count is unknown, so at least one CPU is assumed.
    const int online = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, CPU_SETSIZE);
    for (int cpu = 0; cpu < online; ++cpu) CPU_SET(cpu, &cpus.set_);
  }
  return cpus;
}

CpuSet CpuSet::first(const CpuSet& from, int cpus) {
  CpuSet kept;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
    if (from.has(cpu)) CPU_SET(cpu, &kept.set_), ++taken;
  return kept;
}

CpuSet CpuSet::after(const CpuSet& from, int cpus) {
  CpuSet rest;
  // `passed` counts the members of `from`, not CPU numbers: from {2, 5, 7} with cpus = 1, CPU 2 is
  // passed over and {5, 7} is kept.
  for (int cpu = 0, passed = 0; cpu < CPU_SETSIZE; ++cpu)
    if (from.has(cpu) && passed++ >= cpus) CPU_SET(cpu, &rest.set_);
  return rest;
}

CpuSet CpuSet::of(std::initializer_list<int> cpus) {
  CpuSet set;
  for (const int cpu : cpus) CPU_SET(cpu, &set.set_);
  return set;
}

CpuShare shareCpus(const CpuSet& available, int threads) {
  const int cpus = available.count();
  // With 4 threads on 16 CPUs, the converter gets the first 4 and the codecs all 16, with 4
  // threads each for encoder and decoder.
  if (threads > 0 || cpus < kSplitCpus)
    return {CpuSet::first(available, threads > 0 ? threads : cpus), available, false, threads, threads};
  // An odd CPU goes to the codecs: 15 CPUs are split into 7 and 8.
  return {CpuSet::first(available, cpus / 2), CpuSet::after(available, cpus / 2), true, 0, 0};
}

ScopedAffinity::ScopedAffinity(const CpuSet& cpus) : before_(CpuSet::ofThisThread()) {
  if (cpus == before_ || cpus.count() == 0) return;
  moved_ = pthread_setaffinity_np(pthread_self(), sizeof cpus.native(), &cpus.native()) == 0;
}

ScopedAffinity::~ScopedAffinity() {
  if (moved_) pthread_setaffinity_np(pthread_self(), sizeof before_.native(), &before_.native());
}

namespace {

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool runsOn(pid_t thread, const CpuSet& cpus) {
  cpu_set_t now;
  return sched_getaffinity(thread, sizeof now, &now) == 0 && CPU_EQUAL(&now, &cpus.native());
}

// Whether `thread` is still one of this process's, not an id used again.
bool isOurs(pid_t thread) { return syscall(SYS_tgkill, getpid(), thread, 0) == 0; }

// The threads of this process, but the calling one, that `keep` accepts.
template <typename Keep>
std::vector<pid_t> threadsWhere(Keep keep) {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return found;
  const pid_t self = threadId();
  while (const dirent* entry = readdir(tasks)) {
    // The entries "." and ".." turn into 0 and are skipped.
    const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
    if (thread > 0 && thread != self && keep(thread)) found.push_back(thread);
  }
  closedir(tasks);
  return found;
}

// The threads of this process on exactly `cpus`, but the calling one.
std::vector<pid_t> threadsOn(const CpuSet& cpus) {
  return threadsWhere([&](pid_t thread) { return runsOn(thread, cpus); });
}

} // namespace

// Members are initialised in declaration order, so the existing threads are listed before opening_
// moves the caller. On destruction the body places the new threads first, then opening_ restores
// the caller.
ThreadsStartedOn::ThreadsStartedOn(const CpuSet& opening, const CpuSet& cpus)
    : before_(threadsWhere([](pid_t) { return true; })), cpus_(cpus), opening_(opening) {}

ThreadsStartedOn::~ThreadsStartedOn() {
  const std::vector<pid_t> started = threadsWhere(
      [&](pid_t thread) { return std::find(before_.begin(), before_.end(), thread) == before_.end(); });
  for (const pid_t thread : started) sched_setaffinity(thread, sizeof cpus_.native(), &cpus_.native());
}

CpuLoan::CpuLoan(const CpuShare& share, const CpuSet& available)
    : codecs_(share.codecs), all_(available), active_(share.apart) {}

void CpuLoan::lend() {
  if (!active_ || lent_) return;
  // Searched once only, while the codecs' threads still stand on exactly their own CPUs; after a
  // loan that test would miss them.
  if (!found_) threads_ = threadsOn(codecs_), found_ = true;
  move(codecs_, all_);
  lent_ = true;
}

void CpuLoan::takeBack() {
  if (!lent_ || forGood_) return;
  move(all_, codecs_);
  lent_ = false;
}

void CpuLoan::lendForGood() {
  lend();
  forGood_ = true;
}

void CpuLoan::move(const CpuSet& from, const CpuSet& to) {
  // A listed thread may have ended and its id been reused, or its CPUs been changed elsewhere, so
  // both are checked before each move.
  for (const pid_t thread : threads_)
    if (isOurs(thread) && runsOn(thread, from)) sched_setaffinity(thread, sizeof to.native(), &to.native());
}

} // namespace stereoconv
