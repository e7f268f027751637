// A picture's size in pixels.
#pragma once

namespace stereoconv {

struct FrameSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

} // namespace stereoconv
