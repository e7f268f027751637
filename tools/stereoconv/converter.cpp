#include "tools/stereoconv/converter.h"

#include <pthread.h>
#include <sched.h>

#include <ze2Zez3OZarozo.h>
#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

// Narrows the calling thread to its first `threads` CPUs for its lifetime,
// and gives the thread its whole set back at the end.
class NarrowedAffinity {
 public:
  explicit NarrowedAffinity(int threads) {
    if (threads <= 0 || pthread_getaffinity_np(pthread_self(), sizeof whole_, &whole_) != 0) return;
    if (CPU_COUNT(&whole_) <= threads) return;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < threads; ++cpu)
      if (CPU_ISSET(cpu, &whole_)) {
        CPU_SET(cpu, &narrowed);
        ++kept;
      }
    narrowed_ = pthread_setaffinity_np(pthread_self(), sizeof narrowed, &narrowed) == 0;
  }
  ~NarrowedAffinity() {
    if (narrowed_) pthread_setaffinity_np(pthread_self(), sizeof whole_, &whole_);
  }
  NarrowedAffinity(const NarrowedAffinity&) = delete;
  NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

 private:
  cpu_set_t whole_{};
  bool narrowed_ = false;
};

} // namespace

LibraryConverter::LibraryConverter(int outputMode, int fieldMode, unsigned int depthPercent, int threads) {
  const NarrowedAffinity affinity(threads);
  if (!roVI3D_ApplyBegin(&converter_, outputMode, fieldMode, depthPercent))
    throw ToolError("converter", "cannot be created (roVI3D_ApplyBegin failed)");
}

LibraryConverter::~LibraryConverter() { roVI3D_ApplyEnd(converter_); }

bool LibraryConverter::convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) {
  void* const outputImage = output.data();
  return roVI3D_Apply(converter_, input.data(), &outputImage) != 0;
}

} // namespace stereoconv
