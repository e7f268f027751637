#include "tools/stereoconv/progress.h"

#include <cmath>

namespace stereoconv {
namespace {

std::string clockText(long seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

// Redrawing faster than this only costs terminal time.
constexpr std::chrono::milliseconds kRedrawInterval{250};

} // namespace

std::string progressLine(long framesDone, std::optional<long> totalFrames, double secondsElapsed) {
  std::string line = "frame ";
  line += std::to_string(framesDone);
  if (totalFrames) {
    line += '/';
    line += std::to_string(*totalFrames);
  }
  const double framesPerSecond = secondsElapsed > 0 ? framesDone / secondsElapsed : 0;
  char rate[32];
  std::snprintf(rate, sizeof rate, "  %.1f fps", framesPerSecond);
  line += rate;
  if (totalFrames && framesPerSecond > 0 && *totalFrames >= framesDone) {
    line += "  ";
    line += clockText(std::lround((*totalFrames - framesDone) / framesPerSecond));
    line += " left";
  }
  return line;
}

ProgressLine::ProgressLine(bool enabled, std::optional<long> totalFrames, std::FILE* stream)
    : enabled_(enabled), totalFrames_(totalFrames), stream_(stream) {}

ProgressLine::~ProgressLine() {
  // A run that failed leaves the line as it was; the error starts a new one.
  if (shown_) std::fputc('\n', stream_);
}

void ProgressLine::update(long framesDone) {
  framesDone_ = framesDone;
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (shown_ && now - lastShown_ < kRedrawInterval) return;
  lastShown_ = now;
  show(framesDone);
}

void ProgressLine::finish() {
  // The total was an estimate; the frames done are the count.
  totalFrames_ = framesDone_;
  if (!enabled_) return;
  show(framesDone_);
  std::fputc('\n', stream_);
  shown_ = false;
}

void ProgressLine::show(long framesDone) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  // \r returns to the line start, ESC[K clears what a longer line left.
  std::fprintf(stream_, "\r%s\033[K", progressLine(framesDone, totalFrames_, elapsed).c_str());
  std::fflush(stream_);
  shown_ = true;
}

} // namespace stereoconv
