#include <cmath>

#include "converter/StereoConv.h"

namespace {

// Horizontal shift per row of distance from the bottom edge.
float offsetRange(float viewAngle) { return static_cast<float>(std::tan(static_cast<double>(viewAngle))); }

// A length in input pixels, scaled by `factor` in double and stored once.
float scaled(float value, double factor) { return static_cast<float>(static_cast<double>(value) * factor); }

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

float StereoConv::outputDilation(float dilation) const {
  return scaled(dilation, static_cast<double>(outWidth) / inWidth);
}

void StereoConv::updateGeometry() {
  computeCropRect();
  motionStablePos[0] = static_cast<float>(static_cast<int>(static_cast<float>(inWidth) * 0.35f * strength));
  motionStablePos[1] = static_cast<float>(inHeight);

  // The members stay in input pixels; the passes work in output pixels, so
  // an output of another size gets the geometry scaled with it, and the
  // shear, a slope, by the ratio of the two scales. At equal sizes every
  // factor is 1 and each value is exactly its member's.
  const double across = static_cast<double>(outWidth) / inWidth;
  const double down = static_cast<double>(outHeight) / inHeight;
  const float crop[4] = {scaled(cropRect[0], across), scaled(cropRect[1], down), scaled(cropRect[2], across),
                         scaled(cropRect[3], down)};
  const float stable[2] = {scaled(motionStablePos[0], across), scaled(motionStablePos[1], down)};
  const double shear =
      static_cast<double>(offsetRange(viewAngle)) * outWidth * inHeight / (static_cast<double>(inWidth) * outHeight);
  effect->SetFloatArray("crop_screen", crop, 4);
  effect->SetFloat("offset_range", static_cast<float>(shear));
  effect->SetFloatArray("motion_stable_pos", stable, 2);
}
