#include <cmath>

#include "converter/StereoConv.h"

namespace {

// Horizontal shift per row of distance from the bottom edge.
float offsetRange(float viewAngle) { return static_cast<float>(std::tan(static_cast<double>(viewAngle))); }

} // namespace

void StereoConv::computeCropRect() {
  // Single precision throughout: each product, difference and quotient is
  // a float before it is truncated.
  const float t = offsetRange(viewAngle);
  const float width = static_cast<float>(inWidth);
  const float height = static_cast<float>(inHeight);
  const int cropWidth = static_cast<int>(width - t * (2.0f * height));
  // The crop keeps the input aspect ratio.
  const int cropHeight = static_cast<int>(static_cast<float>(cropWidth) / inAspect);
  cropRect[0] = static_cast<float>((inWidth - cropWidth) / 2);
  cropRect[1] = static_cast<float>((inHeight - cropHeight) / 2);
  cropRect[2] = static_cast<float>(cropWidth);
  cropRect[3] = static_cast<float>(cropHeight);
}

void StereoConv::updateGeometry() {
  computeCropRect();
  motionStablePos[0] = static_cast<float>(static_cast<int>(static_cast<float>(inWidth) * 0.35f * strength));
  motionStablePos[1] = static_cast<float>(inHeight);
  effect->SetFloatArray("crop_screen", cropRect, 4);
  effect->SetFloat("offset_range", offsetRange(viewAngle));
  effect->SetFloatArray("motion_stable_pos", motionStablePos, 2);
}
