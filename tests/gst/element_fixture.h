// The stereoconv element in this process: appsrc ! stereoconv ! appsink, fed
// and drained one frame at a time, and the library's own output for the same
// frames as the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace gsttest {

// A BGR picture, rows top-down and exactly width * 3 bytes apart.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
  bool operator==(const Picture&) const = default;
};

// A smooth picture that pans to the left, by about two texels of the
// converter's 64-texel-wide motion grid per frame: a sideways movement its
// block search follows, so a frame's right-eye view comes from the frame
// before it.
Picture panningPicture(int width, int height, int frame);
// The same with its two fields set apart.
Picture interlacedPicture(int width, int height, int frame);

// The library's converter driven directly, as a host would drive it.
class LibraryConverter {
 public:
  LibraryConverter(int outputMode, int fieldMode, unsigned int depthPercent);
  ~LibraryConverter();
  LibraryConverter(const LibraryConverter&) = delete;
  LibraryConverter& operator=(const LibraryConverter&) = delete;

  Picture convert(const Picture& input, int outputWidth, int outputHeight);

 private:
  void* converter_ = nullptr;
};

// appsrc ! stereoconv ! appsink, playing; frames are pushed and pulled one by
// one so that nothing is in flight between steps.
class ElementPipeline {
 public:
  // `properties` are stereoconv's, as in a launch line ("format=sbs depth=60").
  explicit ElementPipeline(const std::string& properties = "");
  ~ElementPipeline();
  ElementPipeline(const ElementPipeline&) = delete;
  ElementPipeline& operator=(const ElementPipeline&) = delete;

  GstElement* element() const { return element_; }

  // The caps of the frames pushed from now on; `extra` adds fields
  // ("interlace-mode=interleaved, field-order=top-field-first").
  void setInputCaps(int width, int height, const std::string& extra = "");
  // Pushes one frame of the current caps and waits for its output. Fails the
  // test and returns an empty picture when none comes.
  Picture convert(const Picture& input);
  // The caps of the last output frame.
  GstCaps* outputCaps() const { return outputCaps_; }
  // A flushing seek back to the start.
  void seek();
  // Pushes a frame and returns the text of the error message the bus then
  // carries, or "" when the frame came through.
  std::string convertExpectingError(const Picture& input);

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  GstElement* element_ = nullptr;
  GstElement* sink_ = nullptr;
  GstCaps* outputCaps_ = nullptr;
  GstClockTime nextTimestamp_ = 0;
  bool push(const Picture& input);
};

} // namespace gsttest
