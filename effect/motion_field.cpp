#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("refine_mf/P0"),
    placeholder("median_filter/P0"),
    placeholder("median_filter/P1"),
    placeholder("median_filter/P2"),
    placeholder("median_filter/P3"),
    placeholder("mark_rejection/P0"),
    placeholder("mark_rejection/P1"),
};

std::span<const sw::PixelProgram> motionFieldPrograms() { return programs; }

} // namespace fx
