// The progress line on a terminal: frames done, the total where known,
// frames per second and the time left.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace stereoconv {

// "frame 120/300  24.5 fps  0:07 left", or "frame 120  24.5 fps" without a total.
std::string progressLine(long framesDone, std::optional<long> totalFrames, double secondsElapsed);

class ProgressLine {
 public:
  // Shows nothing unless `enabled` (stderr is a terminal and not quiet).
  ProgressLine(bool enabled, std::optional<long> totalFrames, std::FILE* stream = stderr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(long framesDone);
  // Shows the final count as the total and ends the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void show(long framesDone);

  bool enabled_;
  std::optional<long> totalFrames_;
  std::FILE* stream_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastShown_{};
  long framesDone_ = 0;
  bool shown_ = false;
};

} // namespace stereoconv
