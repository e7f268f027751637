/*
 * Carries each frame through one library converter: pack into a bitmap, apply, unpack into the
 * output frame. The converter and both bitmap buffers are kept between calls.
 */
#include "gst/stream_converter.h"

#include <ze2Zez3OZarozo.h>

#include "gst/frame_bitmaps.h"

namespace stereoconv_gst {

StreamConverter::~StreamConverter() { restart(); }

void StreamConverter::restart() {
  roVI3D_ApplyEnd(converter_);
  converter_ = nullptr;
}

ConvertResult StreamConverter::convert(const ConverterSettings& settings, const GstVideoFrame& input,
                                       GstVideoFrame& output) {
  if (converter_ && !(settings == settings_)) restart();
  if (!converter_) {
    if (!roVI3D_ApplyBegin(&converter_, settings.outputMode, settings.fieldMode, settings.depthPercent))
      return ConvertResult::beginFailed;
    // Stored only after a successful begin, so settings_ describes the live converter.
    settings_ = settings;
  }
  packFrame(input, inputBitmap_);
  prepareBitmap(outputBitmap_, GST_VIDEO_FRAME_WIDTH(&output), GST_VIDEO_FRAME_HEIGHT(&output));
  void* const outputImage = outputBitmap_.data();
  // On failure the output frame is left unwritten and the converter is kept.
  if (!roVI3D_Apply(converter_, inputBitmap_.data(), &outputImage)) return ConvertResult::applyFailed;
  unpackFrame(outputBitmap_, output);
  return ConvertResult::converted;
}

} // namespace stereoconv_gst
