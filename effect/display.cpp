#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("direct_test/P0"),
    placeholder("direct_output/P0"),
    placeholder("stereo_generate_originalview/P0"),
};

std::span<const sw::PixelProgram> displayPrograms() { return programs; }

} // namespace fx
