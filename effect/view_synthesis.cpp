// Dual-view synthesis: the plain view (a bilinear resample of its source to
// the target), the warped view (the current frame magnified about its left
// edge and sheared by the row's distance from the stable row), and the crop
// that both views go through.
//
// All three address from the pixel position: positions are computed in
// double precision from `rtdim` and the geometry parameters, so a source of
// the target's size lands exactly on texel centres.
#include <cmath>
#include <cstdint>

#include "effect/kernels_frame.h"
#include "effect/parameters.h"
#include "effect/program_support.h"
#include "effect/program_table.h"

namespace fx {

namespace {

const sw::Sampler& source(const sw::DrawContext& context) { return context.samplers[sampler::texImg0]; }

// Whether a draw's source can be read as bytes.
bool fastDraw(const sw::DrawContext& context) {
  return context.targetCount == 1 && kernels::readsBytes(source(context), D3DTEXF_LINEAR);
}

// ----------------------------------------- stereo_dualview_synthesis/P0 --

double plainU(const TargetSize& size, int x) { return (x + 0.5) / size.width; }
double plainV(const TargetSize& size, int y) { return (y + 0.5) / size.height; }

// The source at the target texel's centre: a copy at equal sizes, a bilinear
// rescale at any other.
bool plainView(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context.constants);
  out.color[0] = opaque(source(context).sample(plainU(size, fragment.x), plainV(size, fragment.y)));
  return true;
}

// The plain and the warped view read the rows around (j + 0.5) / H: the
// shear moves a row's samples only along it.
sw::RowWindow viewRows(const sw::DrawContext& context, int stage, int y, double, double) {
  if (stage != sampler::texImg0) return {};
  const double v = plainV(targetSize(context.constants), y);
  return sw::sampledRows(context.samplers[stage], v, v);
}

// ------------------------------------------------------ crop_screen_tech --

// The crop rectangle (cx, cy, cw, ch), in pixels of the target's size,
// stretched over the whole target.
double cropU(const float* constants, const TargetSize& size, int x) {
  const double left = constants[reg::crop_screen + 0];
  const double width = constants[reg::crop_screen + 2];
  return (left + width * (x + 0.5) / size.width) / size.width;
}

double cropV(const float* constants, const TargetSize& size, int y) {
  const double top = constants[reg::crop_screen + 1];
  const double height = constants[reg::crop_screen + 3];
  return (top + height * (y + 0.5) / size.height) / size.height;
}

bool cropView(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context.constants);
  out.color[0] = opaque(
      source(context).sample(cropU(context.constants, size, fragment.x), cropV(context.constants, size, fragment.y)));
  return true;
}

sw::RowWindow cropRows(const sw::DrawContext& context, int stage, int y, double, double) {
  if (stage != sampler::texImg0) return {};
  const double v = cropV(context.constants, targetSize(context.constants), y);
  return sw::sampledRows(context.samplers[stage], v, v);
}

// The plain view and the crop sample on a grid: the column taps depend only
// on the column and the row taps only on the row, both in the plan.
struct GridPlan {
  bool ready = false;
  std::uint64_t draw = 0;
  kernels::ColumnTapArrays columns;
  sw::RowTaps* rows = nullptr;
};

template <typename ColumnPosition, typename RowPosition>
void prepareGrid(sw::DrawContext& context, ColumnPosition columnPosition, RowPosition rowPosition) {
  kernels::PlanLayout<GridPlan> layout;
  std::size_t columnsAt[3];
  kernels::addColumnTaps(layout, context.width, columnsAt);
  const std::size_t rowsAt = layout.add<sw::RowTaps>(context.height);
  GridPlan* plan = layout.reserve(context);
  if (plan == nullptr || !fastDraw(context)) return;
  const sw::TextureView& texture = source(context).texture;
  plan->columns = kernels::placeColumnTaps(layout, columnsAt);
  plan->rows = layout.place<sw::RowTaps>(rowsAt);
  thread_local kernels::TapMemo memo;
  const sw::LinearTaps* columnTaps = memo.of(context.width, texture.width, columnPosition);
  for (int x = 0; x < context.width; ++x) plan->columns.set(x, columnTaps[x]);
  const sw::LinearTaps* rowTaps = memo.of(context.height, texture.height, rowPosition);
  for (int y = 0; y < context.height; ++y) plan->rows[y] = kernels::rowTapsOf(texture, rowTaps[y]);
  plan->draw = kernels::freshDrawNumber();
  plan->ready = true;
  // Samples on the centres of the texels of their own pixels blend nothing:
  // both forms store the texel with alpha 1.
  bool ownTexels = texture.width == context.width && texture.height == context.height;
  for (int x = 0; x < context.width && ownTexels; ++x)
    ownTexels = plan->columns.first[x] == x && plan->columns.weight[x] == 0.0f;
  for (int y = 0; y < context.height && ownTexels; ++y)
    ownTexels = plan->rows[y].top == texture.row(y) && plan->rows[y].weight == 0.0f;
  if (ownTexels) context.copy = {sampler::texImg0, false, true};
}

void gridRow(const GridPlan& plan, const sw::DrawContext& context, const sw::Span& span,
             const sw::SpanTargets& targets) {
  const sw::BilinearSource row{plan.rows[span.y], plan.columns.taps()};
  kernels::bilinearSpan(targets, plan.draw, context.width, row, row, span.x0, span.x1);
}

void preparePlain(sw::DrawContext& context) {
  const TargetSize size = targetSize(context.constants);
  prepareGrid(context, [&](int x) { return plainU(size, x); }, [&](int y) { return plainV(size, y); });
}

void prepareCrop(sw::DrawContext& context) {
  const TargetSize size = targetSize(context.constants);
  const float* constants = context.constants;
  prepareGrid(
      context, [&](int x) { return cropU(constants, size, x); }, [&](int y) { return cropV(constants, size, y); });
}

// ----------------------------------------- stereo_dualview_synthesis/P1 --

// The per-draw constants of the warped view: the magnification s about the
// left edge, the constant offset k, the stable row my and the shear t.
struct Warp {
  double scale;
  double offset;
  double stableRow;
  double shear;
};

Warp warpOf(const float* constants) {
  const double width = constants[reg::rtdim + 0];
  const double dilation = constants[reg::gFlatDilation];
  const double stableColumn = constants[reg::motion_stable_pos + 0];
  const double scale = width / (width + 2.0 * dilation);
  return {scale, scale * stableColumn / (width + 2.0 * dilation), constants[reg::motion_stable_pos + 1],
          constants[reg::offset_range]};
}

// Where pixel x reads along its row before the shear, and the shear of row y.
double warpColumn(const Warp& warp, int x) { return (x + 0.5) * warp.scale + warp.offset; }
double warpShift(const Warp& warp, int y) { return std::abs((y + 0.5) - warp.stableRow) * warp.shear; }

// xs = (i + 0.5) s + k + |(j + 0.5) - my| t, sampled at (xs / W, (j + 0.5) / H).
bool warpedView(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context.constants);
  const Warp warp = warpOf(context.constants);
  const double xs = warpColumn(warp, fragment.x) + warpShift(warp, fragment.y);
  out.color[0] = opaque(source(context).sample(xs / size.width, plainV(size, fragment.y)));
  return true;
}

// The plan: the row taps, each column's position before the shear and each
// row's shear. The column taps change with the row, so the row kernel works
// them out per pixel with the device's rule.
struct WarpPlan {
  bool ready = false;
  double* columns = nullptr;
  sw::RowTaps* rows = nullptr;
  double* shifts = nullptr;
};

void prepareWarped(sw::DrawContext& context) {
  const TargetSize size = targetSize(context.constants);
  const Warp warp = warpOf(context.constants);
  kernels::PlanLayout<WarpPlan> layout;
  const std::size_t columnsAt = layout.add<double>(context.width);
  const std::size_t rowsAt = layout.add<sw::RowTaps>(context.height);
  const std::size_t shiftsAt = layout.add<double>(context.height);
  WarpPlan* plan = layout.reserve(context);
  if (plan == nullptr || !fastDraw(context)) return;
  plan->columns = layout.place<double>(columnsAt);
  plan->rows = layout.place<sw::RowTaps>(rowsAt);
  plan->shifts = layout.place<double>(shiftsAt);
  for (int x = 0; x < context.width; ++x) plan->columns[x] = warpColumn(warp, x);
  const sw::TextureView& texture = source(context).texture;
  thread_local kernels::TapMemo memo;
  const sw::LinearTaps* rowTaps = memo.of(context.height, texture.height, [&](int y) { return plainV(size, y); });
  for (int y = 0; y < context.height; ++y) {
    plan->shifts[y] = warpShift(warp, y);
    plan->rows[y] = kernels::rowTapsOf(texture, rowTaps[y]);
  }
  plan->ready = true;
}

// xs / W for the pixels of the span, then the linear taps of the row.
void warpedRow(const WarpPlan& plan, const sw::DrawContext& context, const sw::Span& span,
               const sw::SpanTargets& targets) {
  sw::texelKernels().shiftedBilinearRow(plan.rows[span.y], plan.columns, plan.shifts[span.y],
                                        context.constants[reg::rtdim + 0], source(context).texture.width, span.x0,
                                        span.x1, kernels::storedRow(targets.rows[0]));
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"stereo_dualview_synthesis/P0", preparePlain, plainView,
     kernels::plannedRow<GridPlan, plainView, gridRow>, viewRows, true, true},
    {"stereo_dualview_synthesis/P1", prepareWarped, warpedView,
     kernels::plannedRow<WarpPlan, warpedView, warpedRow>, viewRows, true, true},
    {"crop_screen_tech/P1", prepareCrop, cropView,
     kernels::plannedRow<GridPlan, cropView, gridRow>, cropRows, true, true, true},
};

std::span<const sw::PixelProgram> viewSynthesisPrograms() { return programs; }

} // namespace fx
