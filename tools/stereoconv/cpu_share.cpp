#include "tools/stereoconv/cpu_share.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace stereoconv {

CpuSet CpuSet::ofThisThread() {
  CpuSet cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof cpus.set_, &cpus.set_) != 0 || cpus.count() == 0) {
    CPU_ZERO(&cpus.set_);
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
  if (threads > 0 || cpus < kSplitCpus)
    return {CpuSet::first(available, threads > 0 ? threads : cpus), available, false, threads, threads};
  return {CpuSet::first(available, cpus / 2), CpuSet::after(available, cpus / 2), true, 0, 0};
}

ScopedAffinity::ScopedAffinity(const CpuSet& cpus) : before_(CpuSet::ofThisThread()) {
  if (cpus == before_ || cpus.count() == 0) return;
  moved_ = pthread_setaffinity_np(pthread_self(), sizeof cpus.native(), &cpus.native()) == 0;
}

ScopedAffinity::~ScopedAffinity() {
  if (moved_) pthread_setaffinity_np(pthread_self(), sizeof before_.native(), &before_.native());
}

} // namespace stereoconv
