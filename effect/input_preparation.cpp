#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("pack2x2_tech/P0"),
    placeholder("downscale_tex_tech/P0"),
    placeholder("input_texture_tech/P0"),
    placeholder("input_texture_tech/P1"),
    placeholder("input_texture_tech/P2"),
};

std::span<const sw::PixelProgram> inputPreparationPrograms() { return programs; }

} // namespace fx
