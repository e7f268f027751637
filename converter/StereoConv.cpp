#include "converter/StereoConv.h"

namespace {

// The largest view angle, in radians, as the single-precision value the
// strength is measured against.
constexpr float kMaxViewAngle = 0.06f;

} // namespace

StereoConv::StereoConv(int outputMode, int fieldMode, unsigned int depthPercent)
    : outputMode(outputMode), fieldMode(fieldMode), depthPercent(depthPercent) {
  // The percentage is unsigned, so a host's negative value maps to the
  // largest angle rather than a negative one.
  const float fraction = static_cast<float>(static_cast<double>(depthPercent) / 100.0);
  const float angle = fraction * kMaxViewAngle;
  viewAngle = angle > kMaxViewAngle ? kMaxViewAngle : (angle < 0.0f ? 0.0f : angle);
  strength = viewAngle / kMaxViewAngle;

  d3dServiceBegin(0, &serviceHandle, &device);
}

StereoConv::~StereoConv() {
  // Every object made on the device goes before the device reference, and
  // the device reference before the service that lent it. The exported
  // functions have already released the set; this covers any other owner.
  releaseResources();
  if (device != nullptr) {
    device->Release();
    device = nullptr;
  }
  if (serviceHandle != 0) {
    d3dServiceEnd(serviceHandle);
    serviceHandle = 0;
  }
}
