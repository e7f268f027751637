// The effect's declaration, compiled into `effectBlob` at compile time:
// its parameters in the effect's order, its ten samplers and its techniques
// in catalogue order, each pass naming the vertex and pixel programs it runs.
#include "effect/effect_blob.h"
#include "effect/parameters.h"
#include "platform/effect_format.h"

namespace fx {
namespace {

using sw::fxformat::EffectDeclaration;
using sw::fxformat::ParameterDeclaration;
using sw::fxformat::ParameterType;
using sw::fxformat::PassDeclaration;
using sw::fxformat::SamplerDeclaration;
using sw::fxformat::SamplerStateSetting;
using sw::fxformat::TechniqueDeclaration;

// Textures and samplers get no register here. A sampler's stage comes from its row in `samplers`
// below.
constexpr ParameterDeclaration texture(std::string_view name) { return {name, ParameterType::Texture}; }
// This function shares its name with the scope in `sampler::texPoint`. Both work, because name
// lookup before `::` ignores functions.
constexpr ParameterDeclaration sampler(std::string_view name) { return {name, ParameterType::Sampler}; }
constexpr ParameterDeclaration scalar(std::string_view name, int reg, float initial = 0) {
  // The cast is needed because `reg` is a function parameter, not a constant, so brace
  // initialisation would reject the signed to unsigned conversion as narrowing.
  return {name, ParameterType::Float, 1, static_cast<std::uint32_t>(reg), initial};
}
constexpr ParameterDeclaration vector2(std::string_view name, int reg) {
  return {name, ParameterType::Float2, 2, static_cast<std::uint32_t>(reg)};
}
constexpr ParameterDeclaration vector4(std::string_view name, int reg) {
  return {name, ParameterType::Float4, 4, static_cast<std::uint32_t>(reg)};
}
constexpr ParameterDeclaration array(std::string_view name, int reg, std::uint32_t elements) {
  // The count here is the number of array elements, while the vector helpers above pass their
  // number of components.
  return {name, ParameterType::FloatArray, elements, static_cast<std::uint32_t>(reg)};
}

// Every sampler and texture name used in `samplers` must also appear here. PI and halfPI are given
// values because programs compute with them: prepareGradient divides by PI, so a zero there would
// make its scale infinite.
constexpr ParameterDeclaration parameters[] = {
    texture("tex0"),
    texture("tex1"),
    texture("tex2"),
    texture("tex3"),
    texture("tex_show"),
    texture("tex_show_rgb"),
    vector4("texdim", reg::texdim),
    vector4("rtdim", reg::rtdim),
    vector4("rangedim", reg::rangedim),
    scalar("deform_factor", reg::deform_factor),
    vector2("motion_stable_pos", reg::motion_stable_pos),
    scalar("offset_range", reg::offset_range),
    vector4("crop_screen", reg::crop_screen),
    array("g_aGaussianWeight", reg::g_aGaussianWeight, 25),
    scalar("g_fMotionThreshold", reg::g_fMotionThreshold),
    scalar("g_fSSDThreshold", reg::g_fSSDThreshold),
    scalar("g_CoefX", reg::g_CoefX),
    scalar("g_CoefY", reg::g_CoefY),
    scalar("gFlatDilation", reg::gFlatDilation),
    scalar("halfPI", reg::halfPI, 1.57079637f), // the float nearest to pi / 2
    scalar("PI", reg::PI, 3.14159274f),         // the float nearest to pi
    sampler("texPoint"),
    sampler("texPoint0"),
    sampler("texPoint1"),
    sampler("texPoint2"),
    sampler("texPoint3"),
    sampler("tex_show_point"),
    sampler("RGBSampler"),
    sampler("texImg0"),
    sampler("texImg1"),
    sampler("texImg2"),
};

// States a sampler leaves out keep whatever the device has on its stage.
constexpr SamplerStateSetting pointClamp[] = {
    {D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
    {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
};
// No addressing is set, so what tex_show_point and RGBSampler return outside 0..1 depends on the
// address modes already on their stages.
constexpr SamplerStateSetting pointWithPointMips[] = {
    {D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
    {D3DSAMP_MIPFILTER, D3DTEXF_POINT},
};
// The red/cyan pass for kos relies on both settings. With a view as wide as the target, pixel 10
// samples at texel position 9.5 and blends columns 9 and 10 equally. Pixel 0 falls at -0.5, where
// clamping repeats column 0 and wrapping would mix in the far edge.
constexpr SamplerStateSetting linearClamp[] = {
    {D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
    {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
    {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
};

// Each row gives the sampler parameter, the texture parameter it reads, its stage and its states.
// The stage constants are the ones the pixel programs use to index `context.samplers`, so the two
// must agree. One texture can feed several stages: tex0 is read through texPoint, texPoint0 and
// texImg0, the last with linear filtering.
constexpr SamplerDeclaration samplers[] = {
    {"texPoint", "tex0", sampler::texPoint, pointClamp},
    {"texPoint0", "tex0", sampler::texPoint0, pointClamp},
    {"texPoint1", "tex1", sampler::texPoint1, pointClamp},
    {"texPoint2", "tex2", sampler::texPoint2, pointClamp},
    {"texPoint3", "tex3", sampler::texPoint3, pointClamp},
    {"tex_show_point", "tex_show", sampler::tex_show_point, pointWithPointMips},
    {"RGBSampler", "tex_show_rgb", sampler::RGBSampler, pointWithPointMips},
    {"texImg0", "tex0", sampler::texImg0, linearClamp},
    {"texImg1", "tex1", sampler::texImg1, linearClamp},
    {"texImg2", "tex2", sampler::texImg2, linearClamp},
};

// A pass of the common vertex stage, and one of the plain stage.
constexpr PassDeclaration common(std::string_view name, std::string_view pixelProgram) {
  return {name, "common", pixelProgram};
}
constexpr PassDeclaration plain(std::string_view name, std::string_view pixelProgram) {
  // Only direct_test and direct_output are built with this helper.
  return {name, "plain", pixelProgram};
}

constexpr PassDeclaration pack2x2[] = {common("P0", "pack2x2_tech/P0")};
// Array order is pass order, and an application begins a pass by its index, so reordering entries
// changes what runs even if the names stay right.
constexpr PassDeclaration fullSearch[] = {
    common("P0", "full_search/P0"), common("P1", "full_search/P1"), common("P2", "full_search/P2"),
    common("P3", "full_search/P3"), common("P4", "full_search/P4"),
};
constexpr PassDeclaration medianFilter[] = {
    common("P0", "median_filter/P0"),
    common("P1", "median_filter/P1"),
    common("P2", "median_filter/P2"),
    common("P3", "median_filter/P3"),
};
constexpr PassDeclaration refineMf[] = {common("P0", "refine_mf/P0")};
constexpr PassDeclaration directTest[] = {plain("P0", "direct_test/P0")};
constexpr PassDeclaration directOutput[] = {plain("P0", "direct_output/P0")};
constexpr PassDeclaration downscaleTex[] = {common("P0", "downscale_tex_tech/P0")};
// The red/cyan synthesis runs the dual-view synthesis programs themselves.
constexpr PassDeclaration stereoRcSynthesis[] = {
    common("P0", "stereo_dualview_synthesis/P0"),
    common("P1", "stereo_dualview_synthesis/P1"),
};
constexpr PassDeclaration markRejection[] = {common("P0", "mark_rejection/P0"), common("P1", "mark_rejection/P1")};
constexpr PassDeclaration stereoSsSynthesis[] = {
    common("P0", "stereo_ss_synthesis/P0"),
    common("P1", "stereo_ss_synthesis/P1"),
};
// These are the same two programs as in stereoRcSynthesis, so a change to either program affects
// both techniques.
constexpr PassDeclaration stereoDualviewSynthesis[] = {
    common("P0", "stereo_dualview_synthesis/P0"),
    common("P1", "stereo_dualview_synthesis/P1"),
};
constexpr PassDeclaration stereoRcSynthesisUsingLrSrc[] = {common("P0", "stereo_rc_synthesis_using_lr_src/P0")};
constexpr PassDeclaration stereoDualviewSynthesisUsingLrSrc[] = {
    common("P0", "stereo_dualview_synthesis_using_lr_src/P0"),
    common("P1", "stereo_dualview_synthesis_using_lr_src/P1"),
    common("P2", "stereo_dualview_synthesis_using_lr_src/P2"),
};
// The third pass repeats the second under its name and program.
constexpr PassDeclaration cropScreen[] = {
    common("P0", "crop_screen_tech/P0"),
    common("P1", "crop_screen_tech/P1"),
    common("P1", "crop_screen_tech/P1"),
};
constexpr PassDeclaration inputTexture[] = {
    common("P0", "input_texture_tech/P0"),
    common("P1", "input_texture_tech/P1"),
    common("P2", "input_texture_tech/P2"),
};
constexpr PassDeclaration downSample[] = {common("P0", "down_sample_tech/P0")};
// The program steps by `rtdim`.zw to reach its neighbours. If these are zero, both differences
// vanish, theta is 0 and every pixel gets floor(30 * 0.5) = level 15.
constexpr PassDeclaration gradientAnalysis[] = {common("P0", "gradient_analysis_tech/P0")};
// Both passes pack four reds into one pixel, so pixel 3 holds source texels 12 to 15. P0 stores
// them unscaled and P1 times 0.125.
constexpr PassDeclaration packTextureReadback[] = {
    common("P0", "pack_texture_readback_tech/P0"),
    common("P1", "pack_texture_readback_tech/P1"),
};
constexpr PassDeclaration stereoGenerateOriginalview[] = {common("P0", "stereo_generate_originalview/P0")};
constexpr PassDeclaration synRedCyan[] = {common("P0", "syn_red_cyan_tech/P0")};
// P0 takes the even rows and P1 the odd ones: field row 5 is frame row 10 or 11.
constexpr PassDeclaration extractField[] = {
    common("P0", "extract_field_tech/P0"),
    common("P1", "extract_field_tech/P1"),
};
// The inverse of extractField: it expects the even field in tex0 and the odd field in tex1, with
// `texdim` holding the size of one field, not of the frame.
constexpr PassDeclaration composeInterlaceFrame[] = {common("P0", "compose_interlace_frame_tech/P0")};
constexpr PassDeclaration synRedCyanForKos[] = {common("P0", "syn_red_cyan_for_kos_tech/P0")};
// Reads the same tex0 and tex1 as synRedCyanForKos, but through the point stages.
// prepareSideBySide checks for point filtering before it builds its plan.
constexpr PassDeclaration synSxsForKos[] = {common("P0", "syn_sxs_for_kos_tech/P0")};

// Technique names are what callers look up, and they need not match the array names. Inserting an
// entry in the middle shifts the index of every later technique.
constexpr TechniqueDeclaration techniques[] = {
    {"pack2x2_tech", pack2x2},
    {"full_search", fullSearch},
    {"median_filter", medianFilter},
    {"refine_mf", refineMf},
    {"direct_test", directTest},
    {"direct_output", directOutput},
    {"downscale_tex_tech", downscaleTex},
    {"stereo_rc_synthesis", stereoRcSynthesis},
    {"mark_rejection", markRejection},
    {"stereo_ss_synthesis", stereoSsSynthesis},
    {"stereo_dualview_synthesis", stereoDualviewSynthesis},
    {"stereo_rc_synthesis_using_lr_src", stereoRcSynthesisUsingLrSrc},
    {"stereo_dualview_synthesis_using_lr_src", stereoDualviewSynthesisUsingLrSrc},
    {"crop_screen_tech", cropScreen},
    {"input_texture_tech", inputTexture},
    {"down_sample_tech", downSample},
    {"gradient_analysis_tech", gradientAnalysis},
    {"pack_texture_readback_tech", packTextureReadback},
    {"stereo_generate_originalview", stereoGenerateOriginalview},
    {"syn_red_cyan_tech", synRedCyan},
    {"extract_field_tech", extractField},
    {"compose_interlace_frame_tech", composeInterlaceFrame},
    {"syn_red_cyan_for_kos_tech", synRedCyanForKos},
    {"syn_sxs_for_kos_tech", synSxsForKos},
};

constexpr EffectDeclaration declaration{reg::count, parameters, samplers, techniques};

// The size is worked out first because the array length must be a constant before the bytes can be
// produced. Both steps must take the same declaration. As constexpr variables they are evaluated
// by the compiler, so a declaration that cannot be evaluated stops the build.
constexpr std::size_t kBlobBytes = sw::fxformat::compiledSize(declaration);
constexpr std::array<unsigned char, kBlobBytes> compiled = sw::fxformat::compile<kBlobBytes>(declaration);

} // namespace
} // namespace fx

// Const objects at namespace scope have internal linkage by default. The extern declarations in
// effect_blob.h make these two visible to other files, so that include must stay. The array has
// static storage, so the pointer stays valid for the whole run.
const unsigned char* const effectBlob = fx::compiled.data();
const unsigned int effectBlobSize = fx::kBlobBytes;
