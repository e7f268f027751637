// The stereo converter as the frame loop sees it, and its one real form: the
// library's public interface.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/stereoconv/cpu_share.h"

namespace stereoconv {

class FrameConverter {
 public:
  virtual ~FrameConverter() = default;
  // Converts one packed bitmap into another whose header already holds the
  // output size. Returns false when the converter reports a failure.
  virtual bool convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) = 0;
};

// One library converter, used from the thread that created it only.
class LibraryConverter : public FrameConverter {
 public:
  // Throws ToolError when roVI3D_ApplyBegin fails. The library's device works
  // on as many threads as the CPUs its creating thread may run on, so this
  // thread is held on `cpus` while the converter is created, and only then.
  LibraryConverter(int outputMode, int fieldMode, unsigned int depthPercent, const CpuSet& cpus = CpuSet::ofThisThread());
  ~LibraryConverter() override;
  LibraryConverter(const LibraryConverter&) = delete;
  LibraryConverter& operator=(const LibraryConverter&) = delete;

  bool convert(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) override;

 private:
  void* converter_ = nullptr;
};

} // namespace stereoconv
