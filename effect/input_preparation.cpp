// Input preparation: the frame through a horizontal and a vertical three-tap
// pass on its way to the frame texture, its 128 x 90 luma analysis image and
// the 64 x 45 packed image the motion search reads.
//
// The two three-tap passes read the interpolated texture coordinate, so
// their positions come from the fragment (the span's coordinate in the span
// forms); the packing addresses from the pixel position.
#include <cmath>
#include <cstdint>

#include "effect/kernels_frame.h"
#include "effect/parameters.h"
#include "effect/program_table.h"

namespace fx {

namespace {

using kernels::kTexelBytes;

constexpr float kCoefficientScale = 0.0078125f; // 1/128

// M + k (2M - L - R): the centre sharpened against its two neighbours.
float sharpen(float centre, float before, float after, float k) {
  return centre + k * (2.0f * centre - before - after);
}

sw::float4 sharpenOpaque(const sw::float4& centre, const sw::float4& before, const sw::float4& after, float k) {
  return {sharpen(centre.x, before.x, after.x, k), sharpen(centre.y, before.y, after.y, k),
          sharpen(centre.z, before.z, after.z, k), 1.0f};
}

// ------------------------------------------------ input_texture_tech/P0 --

// The uploaded frame sampled bilinearly at the texture coordinate.
bool bilinearCopy(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 color = context.samplers[sampler::texImg0].sample(fragment.u, fragment.v);
  out.color[0] = {color.x, color.y, color.z, 1.0f};
  return true;
}

// ------------------------------------------------ input_texture_tech/P1 --

// M at the texture coordinate, L and R one texel of `texdim` to either side;
// k = g_CoefX / 128.
bool sharpenHorizontal(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::Sampler& source = context.samplers[sampler::texPoint];
  const double texelWidth = context.constants[reg::texdim + 2];
  const float k = context.constants[reg::g_CoefX] * kCoefficientScale;
  const sw::float4 centre = source.sample(fragment.u, fragment.v);
  const sw::float4 left = source.sample(fragment.u - texelWidth, fragment.v);
  const sw::float4 right = source.sample(fragment.u + texelWidth, fragment.v);
  out.color[0] = sharpenOpaque(centre, left, right, k);
  return true;
}

// ------------------------------------------------ input_texture_tech/P2 --

// M at the texture coordinate, U and D one texel of `texdim` above and below;
// k = g_CoefY / 128.
bool sharpenVertical(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::Sampler& source = context.samplers[sampler::texPoint];
  const double texelHeight = context.constants[reg::texdim + 3];
  const float k = context.constants[reg::g_CoefY] * kCoefficientScale;
  const sw::float4 centre = source.sample(fragment.u, fragment.v);
  const sw::float4 up = source.sample(fragment.u, fragment.v - texelHeight);
  const sw::float4 down = source.sample(fragment.u, fragment.v + texelHeight);
  out.color[0] = sharpenOpaque(centre, up, down, k);
  return true;
}

// The span forms of both three-tap passes. The plan: k, and whether the
// draw's source can be read as bytes. A chunk reads its three texels per
// pixel straight from the rows; at k = 0 it copies the centre texels' bytes,
// since M + 0 (2M - L - R) == M for the finite values bytes read as.
struct SharpenPlan {
  bool ready = false;
  float k = 0;
};

void prepareSharpen(sw::DrawContext& context, int coefficientRegister) {
  kernels::PlanLayout<SharpenPlan> layout;
  SharpenPlan* plan = layout.reserve(context);
  if (plan == nullptr) return;
  plan->k = context.constants[coefficientRegister] * kCoefficientScale;
  plan->ready = context.targetCount == 1 && kernels::readsBytes(context.samplers[sampler::texPoint], D3DTEXF_POINT);
  // At k = 0 both forms store the centre texel with alpha 1.
  if (plan->ready && plan->k == 0.0f) context.copy = {sampler::texPoint, true, true};
}

void prepareHorizontal(sw::DrawContext& context) { prepareSharpen(context, reg::g_CoefX); }
void prepareVertical(sw::DrawContext& context) { prepareSharpen(context, reg::g_CoefY); }

const sw::TextureView& sharpenSource(const sw::DrawContext& context) {
  return context.samplers[sampler::texPoint].texture;
}

// The columns pixels x .. x + count of the span read at the span's
// coordinate moved by `offset`, as the reference form's samples find them.
void spanColumns(const sw::Span& span, int x, int count, double offset, int width, int* columns) {
  sw::texelKernels().pointColumns(span.u0, span.du, x - span.x0, offset, width, count, columns);
}

const std::uint8_t* sourceRow(const sw::TextureView& texture, double v) {
  return texture.row(sw::pointTexel(v, texture.height, D3DTADDRESS_CLAMP));
}

// The span's coordinate runs along the row only where dv is 0; other spans
// go to the reference form. At k = 0 a span whose centre texels are the
// neighbouring texels of a run, as at equal sizes, is a row copy.
template <sw::ReferenceProgram reference,
          void (*run)(const SharpenPlan&, const sw::DrawContext&, const sw::Span&, int, int, std::uint8_t*)>
void sharpenSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (span.dv != 0.0) {
    sw::shadeSpanByReference(reference, context, span, targets);
    return;
  }
  const auto* plan = static_cast<const SharpenPlan*>(context.tables);
  if (plan != nullptr && plan->ready && plan->k == 0.0f && kernels::storesBytes(targets)) {
    const sw::TextureView& texture = sharpenSource(context);
    const int count = span.x1 - span.x0;
    const int first = sw::pointColumnRun(span.u0, span.du, 0, texture.width, count);
    if (first >= 0) {
      sw::texelKernels().opaqueRun(sourceRow(texture, span.v0) + first * kTexelBytes, count,
                                   targets.rows[0].pixels + span.x0 * kTexelBytes);
      return;
    }
  }
  kernels::plannedSpan<SharpenPlan, reference, run>(context, span, targets);
}

void horizontalChunk(const SharpenPlan& plan, const sw::DrawContext& context, const sw::Span& span, int x, int count,
                     std::uint8_t* pixels) {
  const sw::TextureView& texture = sharpenSource(context);
  const double texelWidth = context.constants[reg::texdim + 2];
  const std::uint8_t* row = sourceRow(texture, span.v0);
  int centre[kernels::kChunk], before[kernels::kChunk], after[kernels::kChunk];
  spanColumns(span, x, count, 0.0, texture.width, centre);
  std::uint8_t* target = pixels + x * kTexelBytes;
  if (plan.k == 0.0f) {
    sw::texelKernels().opaqueColumns(row, centre, count, target);
    return;
  }
  spanColumns(span, x, count, -texelWidth, texture.width, before);
  spanColumns(span, x, count, texelWidth, texture.width, after);
  sw::texelKernels().sharpenRow(row, row, row, centre, before, after, plan.k, count, target);
}

void verticalChunk(const SharpenPlan& plan, const sw::DrawContext& context, const sw::Span& span, int x, int count,
                   std::uint8_t* pixels) {
  const sw::TextureView& texture = sharpenSource(context);
  const double texelHeight = context.constants[reg::texdim + 3];
  int columns[kernels::kChunk];
  spanColumns(span, x, count, 0.0, texture.width, columns);
  std::uint8_t* target = pixels + x * kTexelBytes;
  if (plan.k == 0.0f) {
    sw::texelKernels().opaqueColumns(sourceRow(texture, span.v0), columns, count, target);
    return;
  }
  sw::texelKernels().sharpenRow(sourceRow(texture, span.v0), sourceRow(texture, span.v0 - texelHeight),
                                sourceRow(texture, span.v0 + texelHeight), columns, columns, columns, plan.k, count,
                                target);
}

// The rows of the three-tap passes: those of the texture coordinate, and for
// the vertical pass those a texel of `texdim` above and below.
sw::RowWindow horizontalRows(const sw::DrawContext& context, int stage, int, double vLow, double vHigh) {
  if (stage != sampler::texPoint) return {};
  return sw::sampledRows(context.samplers[stage], vLow, vHigh);
}

sw::RowWindow verticalRows(const sw::DrawContext& context, int stage, int, double vLow, double vHigh) {
  if (stage != sampler::texPoint) return {};
  const double texelHeight = std::fabs(static_cast<double>(context.constants[reg::texdim + 3]));
  return sw::sampledRows(context.samplers[stage], vLow - texelHeight, vHigh + texelHeight);
}

// ------------------------------------------------ downscale_tex_tech/P0 --

constexpr float kLumaRed = 0.299f;
constexpr float kLumaGreen = 0.587f;
constexpr float kLumaBlue = 0.114f;

// The luma of the frame sampled bilinearly at the analysis pixel's centre
// (the texture coordinate, with `texdim` of the analysis texture), in all
// four channels. No averaging over the area the pixel covers.
bool analysisLuma(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const sw::float4 color = context.samplers[sampler::texImg0].sample(fragment.u, fragment.v);
  const float luma = kLumaRed * color.x + kLumaGreen * color.y + kLumaBlue * color.z;
  out.color[0] = {luma, luma, luma, luma};
  return true;
}

// The span form reads the four texels of each sample straight from the
// frame's rows, with the taps and blends of the device's linear sample.
void analysisLumaSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const sw::Sampler& frame = context.samplers[sampler::texImg0];
  if (!kernels::readsBytes(frame, D3DTEXF_LINEAR) || span.dv != 0.0 || targets.count != 1) {
    sw::shadeSpanByReference(analysisLuma, context, span, targets);
    return;
  }
  const sw::RowTaps rows = kernels::rowTaps(frame.texture, span.v0);
  sw::float4* colors = targets.scratch[0];
  for (int x = span.x0; x < span.x1; ++x) {
    const sw::LinearTaps taps = sw::linearTaps(span.u(x), frame.texture.width, D3DTADDRESS_CLAMP);
    const auto channel = [&](int c) {
      const auto at = [&](const std::uint8_t* row, int column) {
        return sw::byteToUnorm(row[column * kTexelBytes + c]);
      };
      const float top = sw::blend(at(rows.top, taps.first), at(rows.top, taps.second), taps.weight);
      const float bottom = sw::blend(at(rows.bottom, taps.first), at(rows.bottom, taps.second), taps.weight);
      return sw::blend(top, bottom, rows.weight);
    };
    const float luma = kLumaRed * channel(2) + kLumaGreen * channel(1) + kLumaBlue * channel(0);
    colors[x - span.x0] = {luma, luma, luma, luma};
  }
  sw::storeSpan(targets.rows[0], span.x0, span.x1, colors);
}

sw::RowWindow analysisLumaRows(const sw::DrawContext& context, int stage, int, double vLow, double vHigh) {
  if (stage != sampler::texImg0) return {};
  return sw::sampledRows(context.samplers[stage], vLow, vHigh);
}

// ------------------------------------------------------ pack2x2_tech/P0 --

// Channel 1 of analysis pixel (x, y), read at its centre with `texdim` of the
// analysis texture.
float analysisValue(const sw::DrawContext& context, int x, int y) {
  const double texelWidth = context.constants[reg::texdim + 2];
  const double texelHeight = context.constants[reg::texdim + 3];
  return context.samplers[sampler::texPoint].sample((x + 0.5) * texelWidth, (y + 0.5) * texelHeight).x;
}

// Packed texel (i, j) holds the 2 x 2 analysis pixels from (2i, 2j): the top
// pair in red and green, the bottom pair in blue and alpha.
bool pack2x2(const sw::DrawContext& context, const sw::Fragment& fragment, sw::FragmentOutput& out) {
  const int x = 2 * fragment.x;
  const int y = 2 * fragment.y;
  out.color[0] = {analysisValue(context, x, y), analysisValue(context, x + 1, y), analysisValue(context, x, y + 1),
                  analysisValue(context, x + 1, y + 1)};
  return true;
}

// The plan: the analysis column of each packed column's left pair member
// and the analysis row of each packed row's upper pair member, then the next
// ones, as pointTexel finds them from the same positions. A span then reads
// the four texels straight from the rows.
struct PackedPair {
  int first;
  int second;
};

struct PackPlan {
  bool ready = false;
  PackedPair* columns = nullptr;
  PackedPair* rows = nullptr;
};

void preparePack(sw::DrawContext& context) {
  kernels::PlanLayout<PackPlan> layout;
  const std::size_t columnsAt = layout.add<PackedPair>(context.width);
  const std::size_t rowsAt = layout.add<PackedPair>(context.height);
  PackPlan* plan = layout.reserve(context);
  const sw::Sampler& source = context.samplers[sampler::texPoint];
  if (plan == nullptr || context.targetCount != 1 || !source.texture.bound() ||
      source.state.magFilter != D3DTEXF_POINT || source.state.addressU != D3DTADDRESS_CLAMP ||
      source.state.addressV != D3DTADDRESS_CLAMP)
    return;
  const sw::TextureView& analysis = source.texture;
  const double texelWidth = context.constants[reg::texdim + 2];
  const double texelHeight = context.constants[reg::texdim + 3];
  auto texel = [](int p, double size, int n) { return sw::pointTexel((p + 0.5) * size, n, D3DTADDRESS_CLAMP); };
  plan->columns = layout.place<PackedPair>(columnsAt);
  for (int i = 0; i < context.width; ++i)
    plan->columns[i] = {texel(2 * i, texelWidth, analysis.width), texel(2 * i + 1, texelWidth, analysis.width)};
  plan->rows = layout.place<PackedPair>(rowsAt);
  for (int j = 0; j < context.height; ++j)
    plan->rows[j] = {texel(2 * j, texelHeight, analysis.height), texel(2 * j + 1, texelHeight, analysis.height)};
  plan->ready = true;
}

void pack2x2Span(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  const auto* plan = static_cast<const PackPlan*>(context.tables);
  if (plan == nullptr || !plan->ready || targets.count != 1) {
    sw::shadeSpanByReference(pack2x2, context, span, targets);
    return;
  }
  const sw::TextureView& analysis = context.samplers[sampler::texPoint].texture;
  const PackedPair row = plan->rows[span.y];
  sw::float4* colors = targets.scratch[0];
  for (int x = span.x0; x < span.x1; ++x) {
    const PackedPair& column = plan->columns[x];
    colors[x - span.x0] = {analysis.texel(column.first, row.first).x, analysis.texel(column.second, row.first).x,
                           analysis.texel(column.first, row.second).x, analysis.texel(column.second, row.second).x};
  }
  sw::storeSpan(targets.rows[0], span.x0, span.x1, colors);
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"pack2x2_tech/P0", preparePack, pack2x2, pack2x2Span},
    {"downscale_tex_tech/P0", nullptr, analysisLuma, analysisLumaSpan, analysisLumaRows},
    {"input_texture_tech/P0", nullptr, bilinearCopy, nullptr},
    {"input_texture_tech/P1", prepareHorizontal, sharpenHorizontal, sharpenSpan<sharpenHorizontal, horizontalChunk>,
     horizontalRows, true},
    {"input_texture_tech/P2", prepareVertical, sharpenVertical, sharpenSpan<sharpenVertical, verticalChunk>,
     verticalRows, true},
};

std::span<const sw::PixelProgram> inputPreparationPrograms() { return programs; }

} // namespace fx
