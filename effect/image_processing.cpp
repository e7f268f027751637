// Image-processing techniques: luma, gradient direction, packing of a red
// channel for readback, and splitting a frame into its two fields and back.
// All sampling is point sampling with clamped addressing.
//
// Positions from the pixel position are divided by the source size
// (`texdim`.xy) in double precision: the field interleave depends on pixel
// corners lying exactly on texel edges, which a single-precision reciprocal
// would move off the edge.
#include <algorithm>
#include <cmath>

#include "effect/parameters.h"
#include "effect/program_support.h"
#include "effect/program_table.h"

namespace fx {

namespace {

// One source texel per output pixel, without averaging.
bool downSample(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 color = context.samplers[sampler::texPoint0].sample(fragment.u, fragment.v);
  const float luma = 0.299f * color.x + 0.587f * color.y + 0.114f * color.z;
  out.color[0] = {luma, luma, luma, 1.0f};
  return true;
}

// --------------------------------------------------------- gradient levels --

// perDraw slot of 1/PI.
constexpr int kInversePi = 0;

void prepareGradient(sw::DrawContext& context) { context.perDraw[kInversePi] = 1.0f / context.constants[reg::PI]; }

// arctan(q) on [-halfPI, halfPI] from an odd polynomial on [0, 1], folded by
// arctan(q) = halfPI - arctan(1/q) beyond 1 and by symmetry below 0.
float polynomialArctan(float q, float halfPi) {
  const float magnitude = std::fabs(q);
  const float a = std::min(magnitude, 1.0f) / std::max(magnitude, 1.0f);
  const float a2 = a * a;
  float angle = a * (0.999866f + a2 * (-0.3302995f + a2 * (0.180141f + a2 * (-0.085133f + 0.0208351f * a2))));
  if (magnitude > 1.0f) angle = halfPi - angle;
  return q < 0.0f ? -angle : angle;
}

// Direction of the red channel's gradient over the neighbours one target
// texel away, quantised to the levels 0 to 30 and stored as that byte value.
//
// Where the horizontal difference is zero the quotient gy / gx is not formed:
// a vertical gradient takes q = +-infinity, i.e. theta = +-halfPI and the
// levels 30 (red grows downwards) and 0 (upwards); a flat neighbourhood, with
// no gradient at all, takes theta = 0, the level 15 of a horizontal one.
//
// The angle is normalised to 0..1 before it is scaled by 30: the other order
// rounds the horizontal level 15 down to 14.999999 in single precision.
bool gradientAnalysis(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::Sampler& source = context.samplers[sampler::texPoint0];
  const double stepU = context.constants[reg::rtdim + 2];
  const double stepV = context.constants[reg::rtdim + 3];
  const float halfPi = context.constants[reg::halfPI];
  const float inversePi = static_cast<float>(context.perDraw[kInversePi]);

  const float gx = source.sample(fragment.u + stepU, fragment.v).x - source.sample(fragment.u - stepU, fragment.v).x;
  const float gy = source.sample(fragment.u, fragment.v + stepV).x - source.sample(fragment.u, fragment.v - stepV).x;

  float theta = 0.0f;
  if (gx != 0.0f)
    theta = polynomialArctan(gy / gx, halfPi);
  else if (gy != 0.0f)
    theta = gy > 0.0f ? halfPi : -halfPi;

  const float level = std::floor(30.0f * ((theta + halfPi) * inversePi));
  out.color[0] = {level / 255.0f, 0.0f, 0.0f, 1.0f};
  return true;
}

// ------------------------------------------------------- readback packing --

// The red channels of source texels 4i .. 4i + 3 of row j, in the channels
// that an A8R8G8B8 target stores in memory order (blue, green, red, alpha),
// times `scale`.
sw::float4 packedReds(const sw::DrawContext& context, const sw::Fragment& fragment, float scale) {
  const sw::Sampler& source = context.samplers[sampler::texPoint0];
  const SourceSize size = sourceSize(context);
  const double v = (fragment.y + 0.5) / size.height;
  float red[4];
  for (int n = 0; n < 4; ++n) red[n] = source.sample((4.0 * fragment.x + n + 0.5) / size.width, v).x * scale;
  return {red[2], red[1], red[0], red[3]};
}

bool packReadback(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  out.color[0] = packedReds(context, fragment, 1.0f);
  return true;
}

bool packReadbackEighth(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  out.color[0] = packedReds(context, fragment, 0.125f);
  return true;
}

// ----------------------------------------------------------------- fields --

// Row j of the field is row 2j (even field) or 2j + 1 (odd field) of the
// frame, read at its texel centre.
bool evenField(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const SourceSize size = sourceSize(context);
  out.color[0] = opaque(context.samplers[sampler::texPoint0].sample((fragment.x + 0.5) / size.width,
                                                                    (2.0 * fragment.y + 0.5) / size.height));
  return true;
}

bool oddField(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const SourceSize size = sourceSize(context);
  out.color[0] = opaque(context.samplers[sampler::texPoint0].sample((fragment.x + 0.5) / size.width,
                                                                    (2.0 * fragment.y + 1.5) / size.height));
  return true;
}

// Two fields of `texdim`'s size interleaved into a frame of twice the height.
// The position (i / Wt, (j / 2) / Ht) lies on the top-left corner of field
// texel (i, j / 2) on even rows and on the left edge of texel (i, (j - 1) / 2)
// at mid-height on odd rows; a point sample on an edge takes the texel after
// it, so row 2k shows row k of tex0 and row 2k + 1 row k of tex1.
bool interlaceFields(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const SourceSize size = sourceSize(context);
  const double u = fragment.x / size.width;
  const double v = (fragment.y / 2.0) / size.height;
  const int field = fragment.y % 2 == 0 ? sampler::texPoint0 : sampler::texPoint1;
  out.color[0] = opaque(context.samplers[field].sample(u, v));
  return true;
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"down_sample_tech/P0", nullptr, downSample, nullptr},
    {"gradient_analysis_tech/P0", prepareGradient, gradientAnalysis, nullptr},
    {"pack_texture_readback_tech/P0", nullptr, packReadback, nullptr},
    {"pack_texture_readback_tech/P1", nullptr, packReadbackEighth, nullptr},
    {"extract_field_tech/P0", nullptr, evenField, nullptr},
    {"extract_field_tech/P1", nullptr, oddField, nullptr},
    {"compose_interlace_frame_tech/P0", nullptr, interlaceFields, nullptr},
};

std::span<const sw::PixelProgram> imageProcessingPrograms() { return programs; }

} // namespace fx
