#include "effect/placeholder.h"
#include "effect/program_table.h"

namespace fx {

// Placeholders until their pixel programs are written.
static constexpr sw::PixelProgram programs[] = {
    placeholder("stereo_ss_synthesis/P0"),
    placeholder("stereo_ss_synthesis/P1"),
    placeholder("stereo_rc_synthesis_using_lr_src/P0"),
    placeholder("stereo_dualview_synthesis_using_lr_src/P0"),
    placeholder("stereo_dualview_synthesis_using_lr_src/P1"),
    placeholder("stereo_dualview_synthesis_using_lr_src/P2"),
    placeholder("crop_screen_tech/P0"),
    placeholder("syn_red_cyan_tech/P0"),
};

std::span<const sw::PixelProgram> synthesisVariantPrograms() { return programs; }

} // namespace fx
