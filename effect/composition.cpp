#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("syn_red_cyan_for_kos_tech/P0"),
    placeholder("syn_sxs_for_kos_tech/P0"),
};

std::span<const sw::PixelProgram> compositionPrograms() { return programs; }

} // namespace fx
