// The library's converter as a video element drives it: one converter for a
// run of frames that follow one another, replaced when its settings change or
// the run is broken.
#pragma once

#include <cstdint>
#include <vector>

#include <gst/video/video.h>

namespace stereoconv_gst {

// What roVI3D_ApplyBegin fixes for a converter's life.
struct ConverterSettings {
  int outputMode = 0;
  int fieldMode = 0;
  unsigned int depthPercent = 100;
  bool operator==(const ConverterSettings&) const = default;
};

enum class ConvertResult { converted, beginFailed, applyFailed };

// Used from the streaming thread only.
class StreamConverter {
 public:
  StreamConverter() = default;
  ~StreamConverter();
  StreamConverter(const StreamConverter&) = delete;
  StreamConverter& operator=(const StreamConverter&) = delete;

  // Releases the converter: the next frame starts a new one, so it never
  // pairs with a frame from before.
  void restart();

  // Converts `input` into `output` (both BGR). A new converter is made first
  // when there is none or it was made with other settings; a change of frame
  // sizes is the library's own business.
  ConvertResult convert(const ConverterSettings& settings, const GstVideoFrame& input, GstVideoFrame& output);

 private:
  void* converter_ = nullptr;
  ConverterSettings settings_;
  std::vector<std::uint8_t> inputBitmap_;
  std::vector<std::uint8_t> outputBitmap_;
};

} // namespace stereoconv_gst
