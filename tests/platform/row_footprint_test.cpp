// Every program that declares the rows it reads reads no other: for each
// target row, the source rows outside the declared windows are replaced by
// noise, and both forms must still shade the row to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "effect/parameters.h"
#include "effect/program_table.h"
#include "platform/program.h"
#include "platform/scratch_arena.h"

namespace sw::testing {
namespace {

constexpr int kPitchTexels = 3; // padding beyond each row, so rows are not packed

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;

  int pitch() const { return (width + kPitchTexels) * 4; }
  TextureView view() const { return {D3DFMT_A8R8G8B8, width, height, pitch(), bytes.data()}; }
};

Image randomImage(int width, int height, std::mt19937& random) {
  Image image{width, height, {}};
  image.bytes.resize(static_cast<std::size_t>(image.pitch()) * height);
  for (std::uint8_t& byte : image.bytes) byte = static_cast<std::uint8_t>(random());
  return image;
}

// The image with every row outside `window` replaced by noise.
Image poisoned(const Image& image, const RowWindow& window, std::mt19937& random) {
  Image copy = image;
  for (int y = 0; y < image.height; ++y) {
    if (y >= window.first && y <= window.last) continue;
    std::uint8_t* row = copy.bytes.data() + static_cast<std::size_t>(y) * image.pitch();
    for (int i = 0; i < image.pitch(); ++i) row[i] = static_cast<std::uint8_t>(row[i] + 1 + random() % 255);
  }
  return copy;
}

RowWindow unite(const RowWindow& a, const RowWindow& b) {
  if (a.last < a.first) return b;
  if (b.last < b.first) return a;
  return {std::min(a.first, b.first), std::max(a.last, b.last)};
}

// The effect's ten samplers over two textures: stages of tex0 and of tex1.
constexpr int kTex0Stages[] = {fx::sampler::texPoint, fx::sampler::texPoint0, fx::sampler::texImg0};
constexpr int kTex1Stages[] = {fx::sampler::texPoint1, fx::sampler::texImg1};

// The states the effect gives its samplers, with tex0 and tex1 bound.
void bindEffectSamplers(const Image& tex0, const Image& tex1, Sampler* samplers) {
  for (int stage = 0; stage < fx::sampler::count; ++stage) {
    samplers[stage].state.addressU = samplers[stage].state.addressV = D3DTADDRESS_CLAMP;
    const bool linear = stage >= fx::sampler::texImg0;
    samplers[stage].state.magFilter = samplers[stage].state.minFilter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  }
  for (int stage : kTex0Stages) samplers[stage].texture = tex0.view();
  for (int stage : kTex1Stages) samplers[stage].texture = tex1.view();
}

// One draw of a program on row y: prepared on its own, so that plans point
// into the textures it is given.
struct RowDraw {
  const PixelProgram* program;
  const float* constants;
  int width, height;
  Span span;

  std::vector<std::uint8_t> shade(const Image& tex0, const Image& tex1, bool fast) const {
    Sampler samplers[kSamplerStages];
    bindEffectSamplers(tex0, tex1, samplers);
    ScratchArena arena;
    DrawContext context;
    context.constants = constants;
    context.samplers = samplers;
    context.width = width;
    context.height = height;
    context.targetCount = 1;
    context.scratchOwner = &arena;
    if (program->prepare) program->prepare(context);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4, 0x5a);
    std::vector<float4> scratch(width);
    SpanTargets targets;
    targets.count = 1;
    targets.rows[0] = {D3DFMT_A8R8G8B8, row.data()};
    targets.scratch[0] = scratch.data();
    if (fast && program->span) program->span(context, span, targets);
    else shadeSpanByReference(program->reference, context, span, targets);
    return row;
  }
};

std::vector<const PixelProgram*> programsWithRows() {
  std::vector<const PixelProgram*> found;
  for (auto group : {fx::inputPreparationPrograms, fx::blockSearchPrograms, fx::motionFieldPrograms,
                     fx::viewSynthesisPrograms, fx::compositionPrograms, fx::displayPrograms,
                     fx::synthesisVariantPrograms, fx::imageProcessingPrograms})
    for (const PixelProgram& program : group())
      if (program.rows) found.push_back(&program);
  return found;
}

TEST(RowFootprint, TheFramePassesDeclareTheirRows) {
  std::vector<std::string> names;
  for (const PixelProgram* program : programsWithRows()) names.emplace_back(program->name);
  for (const char* name : {"input_texture_tech/P1", "input_texture_tech/P2", "downscale_tex_tech/P0",
                           "stereo_dualview_synthesis/P0", "stereo_dualview_synthesis/P1", "crop_screen_tech/P1",
                           "syn_red_cyan_for_kos_tech/P0", "syn_sxs_for_kos_tech/P0"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST(RowFootprint, RowsOutsideTheWindowsChangeNothing) {
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const PixelProgram* program : programsWithRows()) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(program->name) + " round " + std::to_string(round));
      const int width = 1 + static_cast<int>(random() % 23);
      const int height = 1 + static_cast<int>(random() % 29);
      // Sources of the target's size, smaller or larger, each its own.
      const auto size = [&](int n) { return round % 3 == 0 ? n : 1 + static_cast<int>(random() % (2 * n + 8)); };
      const Image tex0 = randomImage(size(width), size(height), random);
      const Image tex1 = randomImage(size(width), size(height), random);
      float constants[kShaderConstantCount] = {};
      // texdim of a source or of the target, rtdim of the target, up to a
      // quarter of it off as the host may declare it.
      const int declared = round % 2 == 0 ? tex0.height : height;
      const float rtWidth = width * (round % 4 == 3 ? 0.75f + 0.5f * unit(random) : 1.0f);
      const float rtHeight = height * (round % 4 == 3 ? 0.75f + 0.5f * unit(random) : 1.0f);
      const float dims[8] = {float(tex0.width), float(declared), 1.0f / tex0.width, 1.0f / declared,
                             rtWidth,           rtHeight,        1.0f / rtWidth,    1.0f / rtHeight};
      std::copy(dims, dims + 8, constants + fx::reg::texdim);
      const float crop[4] = {unit(random) * width * 0.3f, unit(random) * height * 0.3f,
                             width * (0.5f + 0.6f * unit(random)), height * (0.5f + 0.6f * unit(random))};
      std::copy(crop, crop + 4, constants + fx::reg::crop_screen);
      constants[fx::reg::motion_stable_pos + 0] = unit(random) * width;
      constants[fx::reg::motion_stable_pos + 1] = unit(random) * height;
      constants[fx::reg::offset_range] = 0.06f * unit(random);
      constants[fx::reg::gFlatDilation] = 3.0f * unit(random);
      constants[fx::reg::g_CoefX] = round % 2 == 0 ? 0.0f : 64.0f * unit(random) - 16.0f;
      constants[fx::reg::g_CoefY] = round % 2 == 0 ? 0.0f : 64.0f * unit(random) - 16.0f;
      for (int y = 0; y < height; ++y) {
        // The coordinate the full-screen quad hands on at row y, along the
        // row or, in some rounds, slanting.
        Span span;
        span.y = y;
        span.x0 = 0;
        span.x1 = width;
        span.u0 = 0.5 / tex0.width;
        span.du = 1.0 / width;
        span.v0 = static_cast<double>(y) / height + 0.5 / declared;
        span.dv = round % 5 == 4 ? 0.3 / (width * height) : 0.0;
        const double vEnd = span.v(width - 1);
        DrawContext probe;
        probe.constants = constants;
        Sampler samplers[kSamplerStages];
        bindEffectSamplers(tex0, tex1, samplers);
        probe.samplers = samplers;
        probe.width = width;
        probe.height = height;
        probe.targetCount = 1;
        RowWindow window0, window1;
        for (int stage : kTex0Stages)
          window0 = unite(window0, program->rows(probe, stage, y, std::min(span.v0, vEnd), std::max(span.v0, vEnd)));
        for (int stage : kTex1Stages)
          window1 = unite(window1, program->rows(probe, stage, y, std::min(span.v0, vEnd), std::max(span.v0, vEnd)));
        const Image noisy0 = poisoned(tex0, window0, random);
        const Image noisy1 = poisoned(tex1, window1, random);
        const RowDraw draw{program, constants, width, height, span};
        for (bool fast : {true, false})
          ASSERT_EQ(draw.shade(tex0, tex1, fast), draw.shade(noisy0, noisy1, fast))
              << (fast ? "span form" : "reference form") << ", row " << y << " of " << height << ", windows "
              << window0.first << ".." << window0.last << " and " << window1.first << ".." << window1.last;
      }
    }
  }
}

} // namespace
} // namespace sw::testing
