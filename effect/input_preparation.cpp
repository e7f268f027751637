// Input preparation: the frame through a horizontal and a vertical three-tap
// pass on its way to the frame texture, its 128 x 90 luma analysis image and
// the 64 x 45 packed image the motion search reads.
//
// The two three-tap passes read the interpolated texture coordinate, so
// their positions come from the fragment (the span's coordinate in the span
// forms); the packing addresses from the pixel position.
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

// The span forms of both three-tap passes. Per draw: k, and whether the
// draw's source can be read as bytes. A span reads its three texels per
// pixel straight from the rows; k = 0 stores the centre texel's bytes, since
// M + 0 (2M - L - R) == M for the finite values bytes read as.
enum SharpenSlot { kSharpenK, kSharpenBytes };

void prepareSharpen(sw::DrawContext& context, int coefficientRegister) {
  context.perDraw[kSharpenK] = context.constants[coefficientRegister] * kCoefficientScale;
  context.perDraw[kSharpenBytes] =
      context.targetCount == 1 && kernels::readsBytes(context.samplers[sampler::texPoint], D3DTEXF_POINT);
}

void prepareHorizontal(sw::DrawContext& context) { prepareSharpen(context, reg::g_CoefX); }
void prepareVertical(sw::DrawContext& context) { prepareSharpen(context, reg::g_CoefY); }

// A pixel sharpened from its three texels, every channel as sharpen().
kernels::Lanes sharpened(const std::uint8_t* centreTexel, const std::uint8_t* beforeTexel,
                         const std::uint8_t* afterTexel, float k) {
  const kernels::Lanes centre = kernels::readTexel(centreTexel);
  const kernels::Lanes before = kernels::readTexel(beforeTexel);
  const kernels::Lanes after = kernels::readTexel(afterTexel);
  return centre + k * (2.0f * centre - before - after);
}

bool sharpenFastPath(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  return context.perDraw[kSharpenBytes] != 0.0 && kernels::storesBytes(targets) && span.dv == 0.0;
}

// The texture coordinates of pixels x .. x + count of the span, as the
// reference form receives them.
void spanCoordinates(const sw::Span& span, int x, int count, double* u) {
  for (int i = 0; i < count; ++i) u[i] = span.u(x + i);
}

void sharpenHorizontalSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (!sharpenFastPath(context, span, targets)) {
    sw::shadeSpanByReference(sharpenHorizontal, context, span, targets);
    return;
  }
  const float k = static_cast<float>(context.perDraw[kSharpenK]);
  const sw::TextureView& texture = context.samplers[sampler::texPoint].texture;
  const double texelWidth = context.constants[reg::texdim + 2];
  const std::uint8_t* row = texture.row(sw::pointTexel(span.v0, texture.height, D3DTADDRESS_CLAMP));
  std::uint8_t* pixels = targets.rows[0].pixels;
  double u[kernels::kChunk], uBefore[kernels::kChunk], uAfter[kernels::kChunk];
  int centre[kernels::kChunk], before[kernels::kChunk], after[kernels::kChunk];
  kernels::Lanes colors[kernels::kChunk];
  for (int x = span.x0; x < span.x1; x += kernels::kChunk) {
    const int count = span.x1 - x < kernels::kChunk ? span.x1 - x : kernels::kChunk;
    spanCoordinates(span, x, count, u);
    kernels::pointTexelsClamped(u, count, texture.width, centre);
    if (k == 0.0f) {
      for (int i = 0; i < count; ++i)
        kernels::copyOpaque(pixels + (x + i) * kTexelBytes, row + centre[i] * kTexelBytes);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      uBefore[i] = u[i] - texelWidth;
      uAfter[i] = u[i] + texelWidth;
    }
    kernels::pointTexelsClamped(uBefore, count, texture.width, before);
    kernels::pointTexelsClamped(uAfter, count, texture.width, after);
    for (int i = 0; i < count; ++i)
      colors[i] = sharpened(row + centre[i] * kTexelBytes, row + before[i] * kTexelBytes,
                            row + after[i] * kTexelBytes, k);
    kernels::storeOpaqueRow(pixels + x * kTexelBytes, colors, count);
  }
}

void sharpenVerticalSpan(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (!sharpenFastPath(context, span, targets)) {
    sw::shadeSpanByReference(sharpenVertical, context, span, targets);
    return;
  }
  const float k = static_cast<float>(context.perDraw[kSharpenK]);
  const sw::TextureView& texture = context.samplers[sampler::texPoint].texture;
  const double texelHeight = context.constants[reg::texdim + 3];
  auto rowAt = [&](double v) { return texture.row(sw::pointTexel(v, texture.height, D3DTADDRESS_CLAMP)); };
  const std::uint8_t* centreRow = rowAt(span.v0);
  const std::uint8_t* upRow = rowAt(span.v0 - texelHeight);
  const std::uint8_t* downRow = rowAt(span.v0 + texelHeight);
  std::uint8_t* pixels = targets.rows[0].pixels;
  double u[kernels::kChunk];
  int columns[kernels::kChunk];
  kernels::Lanes colors[kernels::kChunk];
  for (int x = span.x0; x < span.x1; x += kernels::kChunk) {
    const int count = span.x1 - x < kernels::kChunk ? span.x1 - x : kernels::kChunk;
    spanCoordinates(span, x, count, u);
    kernels::pointTexelsClamped(u, count, texture.width, columns);
    if (k == 0.0f) {
      for (int i = 0; i < count; ++i)
        kernels::copyOpaque(pixels + (x + i) * kTexelBytes, centreRow + columns[i] * kTexelBytes);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const int column = columns[i] * kTexelBytes;
      colors[i] = sharpened(centreRow + column, upRow + column, downRow + column, k);
    }
    kernels::storeOpaqueRow(pixels + x * kTexelBytes, colors, count);
  }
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

// Per draw: the analysis column of each packed column's left pair member and
// the analysis row of each packed row's upper pair member, then the next
// ones, as pointTexel finds them from the same positions. A span then reads
// the four texels straight from the rows.
struct PackedPair {
  int first;
  int second;
};

enum PackSlot { kPackColumns, kPackRows };

bool fastPack(const sw::DrawContext& context) {
  const sw::Sampler& source = context.samplers[sampler::texPoint];
  return context.tables != nullptr && source.texture.bound() && source.state.magFilter == D3DTEXF_POINT &&
         source.state.addressU == D3DTADDRESS_CLAMP && source.state.addressV == D3DTADDRESS_CLAMP;
}

void preparePack(sw::DrawContext& context) {
  kernels::TableLayout layout;
  const std::size_t columnsAt = layout.add<PackedPair>(context.width);
  const std::size_t rowsAt = layout.add<PackedPair>(context.height);
  layout.reserve(context);
  context.perDraw[kPackColumns] = static_cast<double>(columnsAt);
  context.perDraw[kPackRows] = static_cast<double>(rowsAt);
  if (!fastPack(context)) return;
  const sw::TextureView& analysis = context.samplers[sampler::texPoint].texture;
  const double texelWidth = context.constants[reg::texdim + 2];
  const double texelHeight = context.constants[reg::texdim + 3];
  auto texel = [](int p, double size, int n) { return sw::pointTexel((p + 0.5) * size, n, D3DTADDRESS_CLAMP); };
  auto* columns = kernels::TableLayout::at<PackedPair>(context.tables, columnsAt);
  for (int i = 0; i < context.width; ++i)
    columns[i] = {texel(2 * i, texelWidth, analysis.width), texel(2 * i + 1, texelWidth, analysis.width)};
  auto* rows = kernels::TableLayout::at<PackedPair>(context.tables, rowsAt);
  for (int j = 0; j < context.height; ++j)
    rows[j] = {texel(2 * j, texelHeight, analysis.height), texel(2 * j + 1, texelHeight, analysis.height)};
}

void pack2x2Span(const sw::DrawContext& context, const sw::Span& span, const sw::SpanTargets& targets) {
  if (!fastPack(context) || targets.count != 1) {
    sw::shadeSpanByReference(pack2x2, context, span, targets);
    return;
  }
  const sw::TextureView& analysis = context.samplers[sampler::texPoint].texture;
  const auto* columns =
      kernels::TableLayout::at<PackedPair>(context.tables, static_cast<std::size_t>(context.perDraw[kPackColumns]));
  const PackedPair row =
      kernels::TableLayout::at<PackedPair>(context.tables, static_cast<std::size_t>(context.perDraw[kPackRows]))[span.y];
  sw::float4* colors = targets.scratch[0];
  for (int x = span.x0; x < span.x1; ++x) {
    const PackedPair& column = columns[x];
    colors[x - span.x0] = {analysis.texel(column.first, row.first).x, analysis.texel(column.second, row.first).x,
                           analysis.texel(column.first, row.second).x, analysis.texel(column.second, row.second).x};
  }
  sw::storeSpan(targets.rows[0], span.x0, span.x1, colors);
}

} // namespace

static constexpr sw::PixelProgram programs[] = {
    {"pack2x2_tech/P0", preparePack, pack2x2, pack2x2Span},
    {"downscale_tex_tech/P0", nullptr, analysisLuma, nullptr},
    {"input_texture_tech/P0", nullptr, bilinearCopy, nullptr},
    {"input_texture_tech/P1", prepareHorizontal, sharpenHorizontal, sharpenHorizontalSpan},
    {"input_texture_tech/P2", prepareVertical, sharpenVertical, sharpenVerticalSpan},
};

std::span<const sw::PixelProgram> inputPreparationPrograms() { return programs; }

} // namespace fx
