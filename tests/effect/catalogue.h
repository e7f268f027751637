// The effect's techniques as the host knows them: names in the effect's
// order, pass counts, and the programs and names of their passes.
#pragma once

#include <string>
#include <string_view>

namespace test {

struct CatalogueEntry {
  const char* technique;
  int passes;
};

inline constexpr CatalogueEntry kCatalogue[] = {
    {"pack2x2_tech", 1},
    {"full_search", 5},
    {"median_filter", 4},
    {"refine_mf", 1},
    {"direct_test", 1},
    {"direct_output", 1},
    {"downscale_tex_tech", 1},
    {"stereo_rc_synthesis", 2},
    {"mark_rejection", 2},
    {"stereo_ss_synthesis", 2},
    {"stereo_dualview_synthesis", 2},
    {"stereo_rc_synthesis_using_lr_src", 1},
    {"stereo_dualview_synthesis_using_lr_src", 3},
    {"crop_screen_tech", 3},
    {"input_texture_tech", 3},
    {"down_sample_tech", 1},
    {"gradient_analysis_tech", 1},
    {"pack_texture_readback_tech", 2},
    {"stereo_generate_originalview", 1},
    {"syn_red_cyan_tech", 1},
    {"extract_field_tech", 2},
    {"compose_interlace_frame_tech", 1},
    {"syn_red_cyan_for_kos_tech", 1},
    {"syn_sxs_for_kos_tech", 1},
};

// The red/cyan synthesis runs the dual-view programs; the third crop pass
// repeats the second.
inline std::string passNameOf(std::string_view technique, int pass) {
  if (technique == "crop_screen_tech" && pass == 2) pass = 1;
  std::string name = "P";
  name += std::to_string(pass);
  return name;
}

inline std::string pixelProgramOf(std::string_view technique, int pass) {
  std::string name(technique == "stereo_rc_synthesis" ? "stereo_dualview_synthesis" : technique);
  name += '/';
  name += passNameOf(technique, pass);
  return name;
}

inline std::string vertexProgramOf(std::string_view technique) {
  return technique == "direct_test" || technique == "direct_output" ? "plain" : "common";
}

} // namespace test
