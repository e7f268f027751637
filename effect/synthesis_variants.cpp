// View-synthesis variants the effect carries beside the converter's own
// synthesis: plain copies of either input, views taken from a side-by-side
// source, and two one-pass red/cyan composites.
//
// Positions from the pixel position are divided by the target size in double
// precision, so texel centres and edges land exactly where the rules put
// them for any size.
#include <cmath>

#include "effect/parameters.h"
#include "effect/program_support.h"
#include "effect/program_table.h"

namespace fx {

namespace {

// The centre of the target texel under the pixel, read point-sampled from
// texPoint (tex0) or texPoint1 (tex1): an exact copy of a source of the
// target's size, a nearest-texel rescale of any other.
bool copyFirst(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context);
  out.color[0] = opaque(context.samplers[sampler::texPoint].sample((fragment.x + 0.5) / size.width,
                                                                   (fragment.y + 0.5) / size.height));
  return true;
}

bool copySecond(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context);
  out.color[0] = opaque(context.samplers[sampler::texPoint1].sample((fragment.x + 0.5) / size.width,
                                                                    (fragment.y + 0.5) / size.height));
  return true;
}

// tex0 holds the left view in its left half and the right view in its right
// half, taken to have the target's size. Both positions are texel centres,
// so each half is widened by repeating every column twice: red from the left
// view, green and blue from the right view.
bool redCyanFromSideBySide(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context);
  const sw::Sampler& source = context.samplers[sampler::texImg0];
  const double v = (fragment.y + 0.5) / size.height;
  const double leftColumn = std::floor(fragment.x / 2.0);
  const double rightColumn = std::floor(fragment.x / 2.0 + size.width / 2.0);
  const sw::float4 left = source.sample((leftColumn + 0.5) / size.width, v);
  const sw::float4 right = source.sample((rightColumn + 0.5) / size.width, v);
  out.color[0] = {left.x, right.y, right.z, 1.0f};
  return true;
}

// The halves of a side-by-side source widened with linear interpolation: the
// position is not floored, so an even column 2k shows column k of its half
// and an odd column the mean of columns k and k + 1.
sw::float4 widenedLeftView(const sw::DrawContext& context, const sw::Fragment& fragment) {
  const TargetSize size = targetSize(context);
  return opaque(context.samplers[sampler::texImg0].sample((fragment.x / 2.0 + 0.5) / size.width,
                                                          (fragment.y + 0.5) / size.height));
}

sw::float4 widenedRightView(const sw::DrawContext& context, const sw::Fragment& fragment) {
  const TargetSize size = targetSize(context);
  return opaque(context.samplers[sampler::texImg0].sample((fragment.x / 2.0 + size.width / 2.0 + 0.5) / size.width,
                                                          (fragment.y + 0.5) / size.height));
}

// Both views at once, into render targets 0 and 1.
bool bothViewsFromSideBySide(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  out.color[0] = widenedLeftView(context, fragment);
  out.color[1] = widenedRightView(context, fragment);
  return true;
}

bool leftViewFromSideBySide(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  out.color[0] = widenedLeftView(context, fragment);
  return true;
}

bool rightViewFromSideBySide(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  out.color[0] = widenedRightView(context, fragment);
  return true;
}

// The crop rectangle (`crop_screen`: left, top, width, height in source
// pixels, the source having the target's size) stretched over the target,
// composed as red/cyan in the same pass: red from tex1, green and blue from
// tex0.
bool croppedRedCyan(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context);
  const double left = context.constants[reg::crop_screen + 0];
  const double top = context.constants[reg::crop_screen + 1];
  const double width = context.constants[reg::crop_screen + 2];
  const double height = context.constants[reg::crop_screen + 3];
  const double u = (left + width * (fragment.x + 0.5) / size.width) / size.width;
  const double v = (top + height * (fragment.y + 0.5) / size.height) / size.height;
  const sw::float4 red = context.samplers[sampler::texImg1].sample(u, v);
  const sw::float4 cyan = context.samplers[sampler::texImg0].sample(u, v);
  out.color[0] = {red.x, cyan.y, cyan.z, 1.0f};
  return true;
}

// Red from tex0, green and blue from tex1, at the interpolated texture
// coordinate (texel centres when `texdim` has the target's size).
bool redCyan(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 red = context.samplers[sampler::texImg0].sample(fragment.u, fragment.v);
  const sw::float4 cyan = context.samplers[sampler::texImg1].sample(fragment.u, fragment.v);
  out.color[0] = {red.x, cyan.y, cyan.z, 1.0f};
  return true;
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"stereo_ss_synthesis/P0", nullptr, copyFirst, nullptr},
    {"stereo_ss_synthesis/P1", nullptr, copySecond, nullptr},
    {"stereo_rc_synthesis_using_lr_src/P0", nullptr, redCyanFromSideBySide, nullptr},
    {"stereo_dualview_synthesis_using_lr_src/P0", nullptr, bothViewsFromSideBySide, nullptr},
    {"stereo_dualview_synthesis_using_lr_src/P1", nullptr, leftViewFromSideBySide, nullptr},
    {"stereo_dualview_synthesis_using_lr_src/P2", nullptr, rightViewFromSideBySide, nullptr},
    {"crop_screen_tech/P0", nullptr, croppedRedCyan, nullptr},
    {"syn_red_cyan_tech/P0", nullptr, redCyan, nullptr},
};

std::span<const sw::PixelProgram> synthesisVariantPrograms() { return programs; }

} // namespace fx
