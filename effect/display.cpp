// Test and display techniques: show a texture as it stands, or convert a
// Y'CbCr picture to RGB for display. Each reads at the interpolated texture
// coordinate; the first two use the plain vertex stage, so that coordinate
// is the pixel's corner (i / W, j / H), not a texel centre.
#include "effect/parameters.h"
#include "effect/program_table.h"

namespace fx {

namespace {

// Limited-range BT.601 Y'CbCr held as Y in red, Cb in green and Cr in blue.
// Values outside 0..1 are left as they come: an 8-bit target clamps them on
// write, a float target keeps them.
bool directTest(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 ycbcr = context.samplers[sampler::RGBSampler].sample(fragment.u, fragment.v);
  const float y = ycbcr.x - 16.0f / 255.0f;
  const float b = ycbcr.y - 128.0f / 255.0f;
  const float r = ycbcr.z - 128.0f / 255.0f;
  out.color[0] = {1.164f * y + 1.596f * r, 1.164f * y - 0.391f * b - 0.813f * r, 1.164f * y + 2.018f * b, 1.0f};
  return true;
}

bool directOutput(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 color = context.samplers[sampler::RGBSampler].sample(fragment.u, fragment.v);
  out.color[0] = {color.x, color.y, color.z, 1.0f};
  return true;
}

// The frame as it is, through the bilinear sampler of tex0.
bool originalView(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 color = context.samplers[sampler::texImg0].sample(fragment.u, fragment.v);
  out.color[0] = {color.x, color.y, color.z, 1.0f};
  return true;
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"direct_test/P0", nullptr, directTest, nullptr},
    {"direct_output/P0", nullptr, directOutput, nullptr},
    {"stereo_generate_originalview/P0", nullptr, originalView, nullptr},
};

std::span<const sw::PixelProgram> displayPrograms() { return programs; }

} // namespace fx
