// How players learn that a picture is 3-D: libavutil's AVStereo3D on the
// video stream (Matroska and WebM StereoMode, the MP4 st3d box) and on each
// frame (the H.264 frame-packing SEI of libx264).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/stereo3d.h>
}

namespace stereoconv {

struct StereoSignal {
  bool packed = false; // false: a flat picture, nothing signalled
  AVStereo3DType type = AV_STEREO3D_2D;
  int flags = 0; // AV_STEREO3D_FLAG_*
  AVStereo3DView view = AV_STEREO3D_VIEW_PACKED;
  // Each eye's view fills half the frame width, so each pixel of a view
  // stands for two pixels of the picture across.
  bool halfWidthViews = false;
  // Each eye's view fills half the frame height: each pixel stands for two rows.
  bool halfHeightViews = false;
};

// The sample aspect ratio of the output frame for pictures of `picture`
// ({0, 1} when unknown): half-width views are twice as wide per pixel,
// half-height views twice as tall.
AVRational signalledSampleAspectRatio(const StereoSignal& signal, AVRational picture);

// Adds the stream side data before the header is written, and asks the MP4
// muxer for its st3d box, which it writes only below normal compliance.
// Throws std::bad_alloc.
void signalStream(const StereoSignal& signal, AVFormatContext& format, AVStream& stream);

// Adds the frame side data that libx264 turns into its frame-packing SEI,
// where the SEI can say what the signal says. Throws std::bad_alloc.
void signalFrame(const StereoSignal& signal, AVFrame& frame);

} // namespace stereoconv
