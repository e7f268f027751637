#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("full_search/P0"),
    placeholder("full_search/P1"),
    placeholder("full_search/P2"),
    placeholder("full_search/P3"),
    placeholder("full_search/P4"),
};

std::span<const sw::PixelProgram> blockSearchPrograms() { return programs; }

} // namespace fx
