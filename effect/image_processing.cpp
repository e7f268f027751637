#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("down_sample_tech/P0"),
    placeholder("gradient_analysis_tech/P0"),
    placeholder("pack_texture_readback_tech/P0"),
    placeholder("pack_texture_readback_tech/P1"),
    placeholder("extract_field_tech/P0"),
    placeholder("extract_field_tech/P1"),
    placeholder("compose_interlace_frame_tech/P0"),
};

std::span<const sw::PixelProgram> imageProcessingPrograms() { return programs; }

} // namespace fx
