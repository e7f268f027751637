// The library's whole outside face. Everything else is hidden; these three
// keep default visibility and C names for the host's loader.
#include <memory>
#include <new>

#include "converter/StereoConv.h"
#include "pipeline/frame_driver.h"

#pragma GCC visibility push(default)
#include "api/ze2Zez3OZarozo.h"
#pragma GCC visibility pop

namespace {

// Every converter starts with a set for full-HD frames, so that the first
// frame of that size needs no build.
constexpr int kInitialWidth = 1920;
constexpr int kInitialHeight = 1080;

} // namespace

extern "C" int roVI3D_ApplyBegin(void** converter, int outputMode, int fieldMode, unsigned int depthPercent) {
  if (converter == nullptr) return 0;
  // Nothing may reach the host as an exception: any failure is a 0, and the
  // converter, with whatever it had built, goes.
  try {
    std::unique_ptr<StereoConv> created(new (std::nothrow) StereoConv(outputMode, fieldMode, depthPercent));
    if (created == nullptr) return 0;
    if (!created->initResources(kInitialWidth, kInitialHeight, kInitialWidth, kInitialHeight)) return 0;
    *converter = created.release();
    return 1;
  } catch (...) {
    return 0;
  }
}

extern "C" int roVI3D_Apply(void* converter, const void* input, void* const* output) {
  if (converter == nullptr) return 0;
  auto& owned = *static_cast<StereoConv*>(converter);
  try {
    return applyFrame(owned, input, output);
  } catch (...) {
    // A frame cut short may leave its scene open and its set half used: the
    // scene is closed and the next frame builds a new set.
    if (owned.device != nullptr) owned.device->EndScene();
    owned.releaseResources();
    owned.ready = false;
    return 0;
  }
}

extern "C" int roVI3D_ApplyEnd(void* converter) {
  if (converter != nullptr) {
    auto* owned = static_cast<StereoConv*>(converter);
    owned->releaseResources();
    delete owned;
  }
  return 1;
}
