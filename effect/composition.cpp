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

// Both views' rows around j / H.
sw::RowWindow redCyanRows(const sw::DrawContext& context, int stage, int y, double, double) {
  if (stage != sampler::texImg0 && stage != sampler::texImg1) return {};
  const double v = cornerV(targetSize(context.constants), y);
  return sw::sampledRows(context.samplers[stage], v, v);
}

// The plan: the column and row taps of both views (they may differ in size).
struct RedCyanPlan {
  bool ready = false;
  bool oneTexture = false; // both views in one texture: the same taps
  std::uint64_t draw = 0;
  kernels::ColumnTapArrays columns[2]; // tex0, tex1
  sw::RowTaps* rows[2] = {};
};

void prepareRedCyan(sw::DrawContext& context) {
  kernels::PlanLayout<RedCyanPlan> layout;
  std::size_t columnsAt[2][3], rowsAt[2];
  for (int view = 0; view < 2; ++view) {
    kernels::addColumnTaps(layout, context.width, columnsAt[view]);
    rowsAt[view] = layout.add<sw::RowTaps>(context.height);
  }
  RedCyanPlan* plan = layout.reserve(context);
  const int stages[2] = {sampler::texImg0, sampler::texImg1};
  if (plan == nullptr || context.targetCount != 1 ||
      !kernels::readsBytes(context.samplers[stages[0]], D3DTEXF_LINEAR) ||
      !kernels::readsBytes(context.samplers[stages[1]], D3DTEXF_LINEAR))
    return;
  const TargetSize size = targetSize(context.constants);
  thread_local kernels::TapMemo memo;
  for (int view = 0; view < 2; ++view) {
    const sw::TextureView& texture = context.samplers[stages[view]].texture;
    plan->columns[view] = kernels::placeColumnTaps(layout, columnsAt[view]);
    plan->rows[view] = layout.place<sw::RowTaps>(rowsAt[view]);
    const sw::LinearTaps* columnTaps = memo.of(context.width, texture.width, [&](int x) { return cornerU(size, x); });
    for (int x = 0; x < context.width; ++x) plan->columns[view].set(x, columnTaps[x]);
    const sw::LinearTaps* rowTaps = memo.of(context.height, texture.height, [&](int y) { return cornerV(size, y); });
    for (int y = 0; y < context.height; ++y) plan->rows[view][y] = kernels::rowTapsOf(texture, rowTaps[y]);
  }
  const sw::TextureView& left = context.samplers[stages[0]].texture;
  const sw::TextureView& right = context.samplers[stages[1]].texture;
  plan->oneTexture = left.bits == right.bits && left.width == right.width && left.height == right.height &&
                     left.pitch == right.pitch;
  plan->draw = kernels::freshDrawNumber();
  plan->ready = true;
}

// Red of the left view's sample, green and blue of the right view's. Views
// in one texture are one source, whose texels are read and blended once.
void redCyanRow(const RedCyanPlan& plan, const sw::DrawContext& context, const sw::Span& span,
                const sw::SpanTargets& targets) {
  const sw::BilinearSource left{plan.rows[0][span.y], plan.columns[0].taps()};
  const sw::BilinearSource right{plan.rows[1][span.y], plan.columns[1].taps()};
  kernels::bilinearSpan(targets, plan.draw, context.width, left, plan.oneTexture ? left : right, span.x0, span.x1);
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

// Both views' rows at (j + 0.5) / H.
sw::RowWindow sideBySideRows(const sw::DrawContext& context, int stage, int y, double, double) {
  if (stage != sampler::texPoint0 && stage != sampler::texPoint1) return {};
  const double v = (y + 0.5) / targetSize(context.constants).height;
  return sw::sampledRows(context.samplers[stage], v, v);
}

// The plan: the columns up to `split` show tex0, the others tex1; for every
// column the texel of its view's row, and for every row the row of each view.
struct SideBySidePlan {
  bool ready = false;
  int split = 0;
  int* columns = nullptr;
  const std::uint8_t* (*rows)[2] = nullptr;
};

void prepareSideBySide(sw::DrawContext& context) {
  kernels::PlanLayout<SideBySidePlan> layout;
  const std::size_t columnsAt = layout.add<int>(context.width);
  const std::size_t rowsAt = layout.add<const std::uint8_t* [2]>(context.height);
  SideBySidePlan* plan = layout.reserve(context);
  if (plan == nullptr || context.targetCount != 1 ||
      !kernels::readsBytes(context.samplers[sampler::texPoint0], D3DTEXF_POINT) ||
      !kernels::readsBytes(context.samplers[sampler::texPoint1], D3DTEXF_POINT))
    return;
  const TargetSize size = targetSize(context.constants);
  const sw::TextureView& first = context.samplers[sampler::texPoint0].texture;
  const sw::TextureView& second = context.samplers[sampler::texPoint1].texture;
  plan->columns = layout.place<int>(columnsAt);
  plan->rows = layout.place<const std::uint8_t* [2]>(rowsAt);
  plan->split = context.width;
  for (int x = 0; x < context.width; ++x) {
    const double u = (x + 0.5) / size.width;
    if (u < 0.5) {
      // A target whose declared width turns the halves round has no split.
      if (plan->split < x) return;
      plan->columns[x] = sw::pointTexel(2.0 * u, first.width, D3DTADDRESS_CLAMP);
    } else {
      if (plan->split > x) plan->split = x;
      plan->columns[x] = sw::pointTexel(2.0 * u - 1.0, second.width, D3DTADDRESS_CLAMP);
    }
  }
  for (int y = 0; y < context.height; ++y) {
    const double v = (y + 0.5) / size.height;
    plan->rows[y][0] = first.row(sw::pointTexel(v, first.height, D3DTADDRESS_CLAMP));
    plan->rows[y][1] = second.row(sw::pointTexel(v, second.height, D3DTADDRESS_CLAMP));
  }
  plan->ready = true;
}

void sideBySideChunk(const SideBySidePlan& plan, const sw::DrawContext&, const sw::Span& span, int x, int count,
                     std::uint8_t* pixels) {
  const int end = x + count;
  const int middle = plan.split < x ? x : plan.split > end ? end : plan.split;
  const auto copy = [&](int view, int from, int to) {
    if (from < to)
      sw::texelKernels().opaqueColumns(plan.rows[span.y][view], plan.columns + from, to - from,
                                       pixels + from * kernels::kTexelBytes);
  };
  copy(0, x, middle);
  copy(1, middle, end);
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"syn_red_cyan_for_kos_tech/P0", prepareRedCyan, redCyan,
     kernels::plannedRow<RedCyanPlan, redCyan, redCyanRow>, redCyanRows, true, true},
    {"syn_sxs_for_kos_tech/P0", prepareSideBySide, sideBySide,
     kernels::plannedSpan<SideBySidePlan, sideBySide, sideBySideChunk>, sideBySideRows, true},
};

std::span<const sw::PixelProgram> compositionPrograms() { return programs; }

} // namespace fx
