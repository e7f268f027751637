// Output composition: the two eye views into one frame, as a red/cyan
// anaglyph or as a side-by-side pair. Both address from the pixel position,
// in double precision from `rtdim`.
#include <cstdint>

#include "effect/kernels_frame.h"
#include "effect/parameters.h"
#include "effect/program_support.h"
#include "effect/program_table.h"

namespace fx {

namespace {

using kernels::kTexelBytes;

// -------------------------------------------- syn_red_cyan_for_kos_tech/P0 --

// (i / W, j / H): the pixel position without the half-pixel offset, the
// corner four texels share, so each channel is a 2 x 2 box filter of its view.
double cornerU(const TargetSize& size, int x) { return x / size.width; }
double cornerV(const TargetSize& size, int y) { return y / size.height; }

// Red from tex0 (the left eye), green and blue from tex1 (the right eye).
bool redCyan(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context.constants);
  const double u = cornerU(size, fragment.x);
  const double v = cornerV(size, fragment.y);
  const sw::float4 left = context.samplers[sampler::texImg0].sample(u, v);
  const sw::float4 right = context.samplers[sampler::texImg1].sample(u, v);
  out.color[0] = {left.x, right.y, right.z, 1.0f};
  return true;
}

// Per draw: the column and row taps of both views (they may differ in size).
struct RedCyanTables {
  kernels::ColumnTaps* leftColumns;
  kernels::ColumnTaps* rightColumns;
  kernels::RowTaps* leftRows;
  kernels::RowTaps* rightRows;
};

enum RedCyanSlot { kLeftColumns, kRightColumns, kLeftRows, kRightRows, kSameSize };

RedCyanTables redCyanTables(const sw::DrawContext& context) {
  auto offset = [&](RedCyanSlot slot) { return static_cast<std::size_t>(context.perDraw[slot]); };
  return {kernels::TableLayout::at<kernels::ColumnTaps>(context.tables, offset(kLeftColumns)),
          kernels::TableLayout::at<kernels::ColumnTaps>(context.tables, offset(kRightColumns)),
          kernels::TableLayout::at<kernels::RowTaps>(context.tables, offset(kLeftRows)),
          kernels::TableLayout::at<kernels::RowTaps>(context.tables, offset(kRightRows))};
}

bool fastRedCyan(const sw::DrawContext& context) {
  return context.tables != nullptr && context.targetCount == 1 &&
         kernels::readsBytes(context.samplers[sampler::texImg0], D3DTEXF_LINEAR) &&
         kernels::readsBytes(context.samplers[sampler::texImg1], D3DTEXF_LINEAR);
}

void fillTaps(const sw::DrawContext& context, const sw::TextureView& view, kernels::ColumnTaps* columns,
              kernels::RowTaps* rows) {
  const TargetSize size = targetSize(context.constants);
  for (int x = 0; x < context.width; ++x)
    columns[x] = kernels::columnTaps(sw::linearTaps(cornerU(size, x), view.width, D3DTADDRESS_CLAMP));
  for (int y = 0; y < context.height; ++y)
    rows[y] = kernels::rowTaps(view, sw::linearTaps(cornerV(size, y), view.height, D3DTADDRESS_CLAMP));
}

void prepareRedCyan(sw::DrawContext& context) {
  kernels::TableLayout layout;
  context.perDraw[kLeftColumns] = static_cast<double>(layout.add<kernels::ColumnTaps>(context.width));
  context.perDraw[kRightColumns] = static_cast<double>(layout.add<kernels::ColumnTaps>(context.width));
  context.perDraw[kLeftRows] = static_cast<double>(layout.add<kernels::RowTaps>(context.height));
  context.perDraw[kRightRows] = static_cast<double>(layout.add<kernels::RowTaps>(context.height));
  layout.reserve(context);
  if (!fastRedCyan(context)) return;
  const RedCyanTables tables = redCyanTables(context);
  const sw::TextureView& left = context.samplers[sampler::texImg0].texture;
  const sw::TextureView& right = context.samplers[sampler::texImg1].texture;
  fillTaps(context, left, tables.leftColumns, tables.leftRows);
  fillTaps(context, right, tables.rightColumns, tables.rightRows);
  context.perDraw[kSameSize] = left.width == right.width && left.height == right.height;
}

// With views of one size both views have the same taps, and a sample of
// their texels with red from the first and green and blue from the second
// is, lane for lane, the composite of the two samples.
struct AnaglyphTexels {
  kernels::RowTaps left;
  kernels::RowTaps right;
  kernels::Lanes top(int column) const { return texel(left.top, right.top, column * kernels::kTexelBytes); }
  kernels::Lanes bottom(int column) const { return texel(left.bottom, right.bottom, column * kernels::kTexelBytes); }
  static kernels::Lanes texel(const std::uint8_t* leftRow, const std::uint8_t* rightRow, int offset) {
    return kernels::withRedOf(kernels::readTexel(rightRow + offset), kernels::readTexel(leftRow + offset));
  }
};

void redCyanSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (!fastRedCyan(context) || !kernels::storesBytes(targets)) {
    sw::shadeSpanByReference(redCyan, context, span, targets);
    return;
  }
  const RedCyanTables tables = redCyanTables(context);
  const kernels::RowTaps& leftRows = tables.leftRows[span.y];
  const kernels::RowTaps& rightRows = tables.rightRows[span.y];
  std::uint8_t* pixels = targets.rows[0].pixels;
  kernels::Lanes colors[kernels::kChunk];
  if (context.perDraw[kSameSize] != 0.0) {
    kernels::RowSampler<AnaglyphTexels> sampler(AnaglyphTexels{leftRows, rightRows}, leftRows.weight);
    for (int x = span.x0; x < span.x1; x += kernels::kChunk) {
      const int count = span.x1 - x < kernels::kChunk ? span.x1 - x : kernels::kChunk;
      for (int i = 0; i < count; ++i) colors[i] = sampler.sample(tables.leftColumns[x + i]);
      kernels::storeOpaqueRow(pixels + x * kTexelBytes, colors, count);
    }
    return;
  }
  kernels::RowSampler<> left(kernels::RowTexels{leftRows}, leftRows.weight);
  kernels::RowSampler<> right(kernels::RowTexels{rightRows}, rightRows.weight);
  for (int x = span.x0; x < span.x1; x += kernels::kChunk) {
    const int count = span.x1 - x < kernels::kChunk ? span.x1 - x : kernels::kChunk;
    for (int i = 0; i < count; ++i)
      colors[i] = kernels::withRedOf(right.sample(tables.rightColumns[x + i]), left.sample(tables.leftColumns[x + i]));
    kernels::storeOpaqueRow(pixels + x * kTexelBytes, colors, count);
  }
}

// ------------------------------------------------- syn_sxs_for_kos_tech/P0 --

// u = (i + 0.5) / W: the left half (u < 0.5) reads tex0 at 2u, the right half
// tex1 at 2u - 1, point-sampled. The positions lie on the edges between
// columns, so each half shows every other column starting at column 1; an
// odd width's middle column is the right half's first and shows column 0.
bool sideBySide(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const TargetSize size = targetSize(context.constants);
  const double u = (fragment.x + 0.5) / size.width;
  const double v = (fragment.y + 0.5) / size.height;
  const sw::float4 color = u < 0.5 ? context.samplers[sampler::texPoint0].sample(2.0 * u, v)
                                   : context.samplers[sampler::texPoint1].sample(2.0 * u - 1.0, v);
  out.color[0] = {color.x, color.y, color.z, 1.0f};
  return true;
}

// Per draw: for every column, which view it shows and the byte offset of the
// texel in that view's row; for every row, the row of each view.
struct SideBySideColumn {
  int view; // 0: tex0, 1: tex1
  int offset;
};

struct SideBySideRow {
  const std::uint8_t* rows[2];
};

enum SideBySideSlot { kSideBySideColumns, kSideBySideRows };

bool fastSideBySide(const sw::DrawContext& context) {
  return context.tables != nullptr && context.targetCount == 1 &&
         kernels::readsBytes(context.samplers[sampler::texPoint0], D3DTEXF_POINT) &&
         kernels::readsBytes(context.samplers[sampler::texPoint1], D3DTEXF_POINT);
}

void prepareSideBySide(sw::DrawContext& context) {
  kernels::TableLayout layout;
  const std::size_t columnsAt = layout.add<SideBySideColumn>(context.width);
  const std::size_t rowsAt = layout.add<SideBySideRow>(context.height);
  layout.reserve(context);
  context.perDraw[kSideBySideColumns] = static_cast<double>(columnsAt);
  context.perDraw[kSideBySideRows] = static_cast<double>(rowsAt);
  if (!fastSideBySide(context)) return;
  const TargetSize size = targetSize(context.constants);
  const sw::TextureView& first = context.samplers[sampler::texPoint0].texture;
  const sw::TextureView& second = context.samplers[sampler::texPoint1].texture;
  auto* columns = kernels::TableLayout::at<SideBySideColumn>(context.tables, columnsAt);
  for (int x = 0; x < context.width; ++x) {
    const double u = (x + 0.5) / size.width;
    columns[x] = u < 0.5 ? SideBySideColumn{0, sw::pointTexel(2.0 * u, first.width, D3DTADDRESS_CLAMP) * kTexelBytes}
                         : SideBySideColumn{1, sw::pointTexel(2.0 * u - 1.0, second.width, D3DTADDRESS_CLAMP) *
                                                   kTexelBytes};
  }
  auto* rows = kernels::TableLayout::at<SideBySideRow>(context.tables, rowsAt);
  for (int y = 0; y < context.height; ++y) {
    const double v = (y + 0.5) / size.height;
    rows[y] = {{first.row(sw::pointTexel(v, first.height, D3DTADDRESS_CLAMP)),
                second.row(sw::pointTexel(v, second.height, D3DTADDRESS_CLAMP))}};
  }
}

void sideBySideSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (!fastSideBySide(context) || !kernels::storesBytes(targets)) {
    sw::shadeSpanByReference(sideBySide, context, span, targets);
    return;
  }
  const auto* columns = kernels::TableLayout::at<SideBySideColumn>(
      context.tables, static_cast<std::size_t>(context.perDraw[kSideBySideColumns]));
  const SideBySideRow& row = kernels::TableLayout::at<SideBySideRow>(
      context.tables, static_cast<std::size_t>(context.perDraw[kSideBySideRows]))[span.y];
  std::uint8_t* pixels = targets.rows[0].pixels;
  for (int x = span.x0; x < span.x1; ++x)
    kernels::copyOpaque(pixels + x * kTexelBytes, row.rows[columns[x].view] + columns[x].offset);
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"syn_red_cyan_for_kos_tech/P0", prepareRedCyan, redCyan, redCyanSpan},
    {"syn_sxs_for_kos_tech/P0", prepareSideBySide, sideBySide, sideBySideSpan},
};

std::span<const sw::PixelProgram> compositionPrograms() { return programs; }

} // namespace fx
