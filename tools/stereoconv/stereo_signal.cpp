#include "tools/stereoconv/stereo_signal.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace stereoconv {

AVRational signalledSampleAspectRatio(const StereoSignal& signal, AVRational picture) {
  if (!signal.halfWidthViews && !signal.halfHeightViews) return picture;
  const AVRational square{1, 1};
  const AVRational base = picture.num > 0 && picture.den > 0 ? picture : square;
  return av_mul_q(base, signal.halfWidthViews ? AVRational{2, 1} : AVRational{1, 2});
}

void signalStream(const StereoSignal& signal, AVFormatContext& format, AVStream& stream) {
  if (!signal.packed) return;
  const bool mp4 = std::strcmp(format.oformat->name, "mp4") == 0;
  // MP4's st3d box has no room for flags such as the right eye first, and
  // names only side-by-side and top-bottom layouts.
  if (mp4 && signal.flags != 0) return;
  if (mp4 && signal.type != AV_STEREO3D_SIDEBYSIDE && signal.type != AV_STEREO3D_TOPBOTTOM) return;
  AVStereo3D* stereo = av_stereo3d_alloc();
  if (!stereo) throw std::bad_alloc();
  stereo->type = signal.type;
  stereo->flags = signal.flags;
  stereo->view = signal.view;
  if (av_stream_add_side_data(&stream, AV_PKT_DATA_STEREO3D, reinterpret_cast<std::uint8_t*>(stereo), sizeof *stereo) < 0) {
    av_free(stereo);
    throw std::bad_alloc();
  }
  if (mp4) format.strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
}

void signalFrame(const StereoSignal& signal, AVFrame& frame) {
  if (!signal.packed || av_frame_get_side_data(&frame, AV_FRAME_DATA_STEREO3D)) return;
  // The SEI of libx264 has no form for the right eye first.
  if (signal.flags & AV_STEREO3D_FLAG_INVERT) return;
  AVStereo3D* stereo = av_stereo3d_create_side_data(&frame);
  if (!stereo) throw std::bad_alloc();
  stereo->type = signal.type;
  stereo->flags = signal.flags;
  stereo->view = signal.view;
}

} // namespace stereoconv
