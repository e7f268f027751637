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

using kernels::kTexelBytes;

const sw::Sampler& source(const sw::DrawContext& context) { return context.samplers[sampler::texImg0]; }

// Whether a draw's source can be read as bytes and its tables were had.
bool fastDraw(const sw::DrawContext& context) {
  return context.tables != nullptr && context.targetCount == 1 && kernels::readsBytes(source(context), D3DTEXF_LINEAR);
}

// The row taps of every target row, sampling the source at `rowPosition`(y).
template <typename RowPosition>
void fillRowTaps(const sw::DrawContext& context, kernels::RowTaps* rows, RowPosition rowPosition) {
  const sw::TextureView& texture = source(context).texture;
  for (int y = 0; y < context.height; ++y)
    rows[y] = kernels::rowTaps(texture, sw::linearTaps(rowPosition(y), texture.height, D3DTADDRESS_CLAMP));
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

// The plain view and the crop sample on a grid: the column taps depend only
// on the column and the row taps only on the row, both tabulated per draw.
enum GridSlot { kGridColumns, kGridRows };

template <typename ColumnPosition, typename RowPosition>
void prepareGrid(sw::DrawContext& context, ColumnPosition columnPosition, RowPosition rowPosition) {
  kernels::TableLayout layout;
  const std::size_t columnsAt = layout.add<kernels::ColumnTaps>(context.width);
  const std::size_t rowsAt = layout.add<kernels::RowTaps>(context.height);
  layout.reserve(context);
  context.perDraw[kGridColumns] = static_cast<double>(columnsAt);
  context.perDraw[kGridRows] = static_cast<double>(rowsAt);
  if (!fastDraw(context)) return;
  const sw::TextureView& texture = source(context).texture;
  auto* columns = kernels::TableLayout::at<kernels::ColumnTaps>(context.tables, columnsAt);
  for (int x = 0; x < context.width; ++x)
    columns[x] = kernels::columnTaps(sw::linearTaps(columnPosition(x), texture.width, D3DTADDRESS_CLAMP));
  fillRowTaps(context, kernels::TableLayout::at<kernels::RowTaps>(context.tables, rowsAt), rowPosition);
}

void gridSpan(sw::ReferenceProgram reference, const sw::DrawContext& context, const sw::Span& span,
              const sw::SpanTargets& targets) {
  if (!fastDraw(context) || !kernels::storesBytes(targets)) {
    sw::shadeSpanByReference(reference, context, span, targets);
    return;
  }
  const auto* columns = kernels::TableLayout::at<kernels::ColumnTaps>(
      context.tables, static_cast<std::size_t>(context.perDraw[kGridColumns]));
  const auto* rows =
      kernels::TableLayout::at<kernels::RowTaps>(context.tables, static_cast<std::size_t>(context.perDraw[kGridRows]));
  kernels::storeBilinearRow(rows[span.y], columns, span.x0, span.x1, targets.rows[0].pixels);
}

void preparePlain(sw::DrawContext& context) {
  const TargetSize size = targetSize(context.constants);
  prepareGrid(context, [&](int x) { return plainU(size, x); }, [&](int y) { return plainV(size, y); });
}

void plainSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  gridSpan(plainView, context, span, targets);
}

void prepareCrop(sw::DrawContext& context) {
  const TargetSize size = targetSize(context.constants);
  const float* constants = context.constants;
  prepareGrid(
      context, [&](int x) { return cropU(constants, size, x); }, [&](int y) { return cropV(constants, size, y); });
}

void cropSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  gridSpan(cropView, context, span, targets);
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

// Per draw: the row taps, each column's position before the shear and each
// row's shear. The column taps change with the row, so a span works them out
// per pixel with the device's rule.
enum WarpSlot { kWarpColumns, kWarpRows, kWarpShifts };

void prepareWarped(sw::DrawContext& context) {
  const TargetSize size = targetSize(context.constants);
  const Warp warp = warpOf(context.constants);
  kernels::TableLayout layout;
  const std::size_t columnsAt = layout.add<double>(context.width);
  const std::size_t rowsAt = layout.add<kernels::RowTaps>(context.height);
  const std::size_t shiftsAt = layout.add<double>(context.height);
  layout.reserve(context);
  context.perDraw[kWarpColumns] = static_cast<double>(columnsAt);
  context.perDraw[kWarpRows] = static_cast<double>(rowsAt);
  context.perDraw[kWarpShifts] = static_cast<double>(shiftsAt);
  if (!fastDraw(context)) return;
  auto* columns = kernels::TableLayout::at<double>(context.tables, columnsAt);
  auto* rows = kernels::TableLayout::at<kernels::RowTaps>(context.tables, rowsAt);
  auto* shifts = kernels::TableLayout::at<double>(context.tables, shiftsAt);
  for (int x = 0; x < context.width; ++x) columns[x] = warpColumn(warp, x);
  for (int y = 0; y < context.height; ++y) shifts[y] = warpShift(warp, y);
  fillRowTaps(context, rows, [&](int y) { return plainV(size, y); });
}

void warpedSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (!fastDraw(context) || !kernels::storesBytes(targets)) {
    sw::shadeSpanByReference(warpedView, context, span, targets);
    return;
  }
  const double width = context.constants[reg::rtdim + 0];
  const int sourceWidth = source(context).texture.width;
  const auto* columns =
      kernels::TableLayout::at<double>(context.tables, static_cast<std::size_t>(context.perDraw[kWarpColumns]));
  const kernels::RowTaps rows = kernels::TableLayout::at<kernels::RowTaps>(
      context.tables, static_cast<std::size_t>(context.perDraw[kWarpRows]))[span.y];
  const double shift =
      kernels::TableLayout::at<double>(context.tables, static_cast<std::size_t>(context.perDraw[kWarpShifts]))[span.y];
  kernels::RowSampler<> sampler(kernels::RowTexels{rows}, rows.weight);
  std::uint8_t* pixels = targets.rows[0].pixels;
  double u[kernels::kChunk];
  kernels::ChunkTaps taps;
  kernels::Lanes colors[kernels::kChunk];
  for (int x = span.x0; x < span.x1; x += kernels::kChunk) {
    const int count = span.x1 - x < kernels::kChunk ? span.x1 - x : kernels::kChunk;
    for (int i = 0; i < count; ++i) u[i] = (columns[x + i] + shift) / width; // xs / W
    kernels::linearTapsClamped(u, count, sourceWidth, taps);
    for (int i = 0; i < count; ++i) colors[i] = sampler.sample(taps.first[i], taps.second[i], taps.weight[i]);
    kernels::storeOpaqueRow(pixels + x * kTexelBytes, colors, count);
  }
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"stereo_dualview_synthesis/P0", preparePlain, plainView, plainSpan},
    {"stereo_dualview_synthesis/P1", prepareWarped, warpedView, warpedSpan},
    {"crop_screen_tech/P1", prepareCrop, cropView, cropSpan},
};

std::span<const sw::PixelProgram> viewSynthesisPrograms() { return programs; }

} // namespace fx
