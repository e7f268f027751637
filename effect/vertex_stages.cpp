#include "effect/parameters.h"
#include "effect/program_table.h"

namespace fx {

// Position unchanged; the texture coordinate moves by half a texel of
// `texdim`, so that with `texdim` of the target's size it lands on texel
// centres.
static void commonStage(const float* constants, const float* input, sw::Vertex& output) {
  output = {input[0], input[1], input[2], 1.0, input[3], input[4]};
  output.u += 0.5f * constants[reg::texdim + 2];
  output.v += 0.5f * constants[reg::texdim + 3];
}

static void plainStage(const float*, const float* input, sw::Vertex& output) {
  output = {input[0], input[1], input[2], 1.0, input[3], input[4]};
}

static constexpr sw::VertexProgram programs[] = {
    {"common", commonStage},
    {"plain", plainStage},
};

std::span<const sw::VertexProgram> vertexPrograms() { return programs; }

} // namespace fx
