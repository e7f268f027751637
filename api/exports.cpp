// The library's whole outside face. Everything else is hidden; these three
// keep default visibility and C names for the host's loader.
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
  auto* created = new (std::nothrow) StereoConv(outputMode, fieldMode, depthPercent);
  if (created == nullptr) return 0;
  if (!created->initResources(kInitialWidth, kInitialHeight, kInitialWidth, kInitialHeight)) {
    created->releaseResources();
    delete created;
    return 0;
  }
  *converter = created;
  return 1;
}

extern "C" int roVI3D_Apply(void* converter, const void* input, void* const* output) {
  if (converter == nullptr) return 0;
  return applyFrame(*static_cast<StereoConv*>(converter), input, output);
}

extern "C" int roVI3D_ApplyEnd(void* converter) {
  if (converter != nullptr) {
    auto* owned = static_cast<StereoConv*>(converter);
    owned->releaseResources();
    delete owned;
  }
  return 1;
}
