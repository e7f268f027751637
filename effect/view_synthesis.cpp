#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("stereo_dualview_synthesis/P0"),
    placeholder("stereo_dualview_synthesis/P1"),
    placeholder("crop_screen_tech/P1"),
};

std::span<const sw::PixelProgram> viewSynthesisPrograms() { return programs; }

} // namespace fx
