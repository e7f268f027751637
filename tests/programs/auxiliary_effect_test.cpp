// The effect's catalogue run through the effect runtime: every technique by
// name with every pass, and the auxiliary passes wired to the samplers and
// parameters their programs read.
#include <vector>

#include <gtest/gtest.h>

#include "effect/effect_blob.h"
#include "platform/d3dx9.h"
#include "tests/effect/catalogue.h"
#include "tests/programs/auxiliary_pass.h"

namespace {

using auxiliary::PassRunner;

// EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. A failed
// creation is therefore recorded here, and the callers stop at their own ASSERT_TRUE on the
// returned reference.
test::Ref<ID3DXEffect> createEffect(IDirect3DDevice9* device) {
  test::Ref<ID3DXEffect> effect;
  EXPECT_EQ(D3DXCreateEffect(device, effectBlob, effectBlobSize, nullptr, nullptr, 0, nullptr, effect.out(), nullptr),
            D3D_OK);
  return effect;
}

test::Ref<IDirect3DTexture9> randomTexture(PassRunner& runner, int width, int height, std::uint32_t seed) {
  test::TexelImage image(width, height, D3DFMT_A8R8G8B8);
  image.fillRandom(seed);
  return runner.upload(image);
}

// The inputs and sizes of a draw, set both on the effect and by hand.
constexpr int kSourceWidth = 8, kSourceHeight = 6;
constexpr int kTargetWidth = 6, kTargetHeight = 4;
// Width, height, then their reciprocals: 8, 6, 0.125, 0.1667 here against 6, 4, 0.1667, 0.25 in
// kRtdim. Source and target differ in both directions, so a program handed one in place of the
// other works with different numbers.
constexpr float kTexdim[4] = {kSourceWidth, kSourceHeight, 1.0f / kSourceWidth, 1.0f / kSourceHeight};
constexpr float kRtdim[4] = {kTargetWidth, kTargetHeight, 1.0f / kTargetWidth, 1.0f / kTargetHeight};
constexpr float kCropScreen[4] = {1, 1, 4, 2};
// Goes to the effect alone; the draw by hand sets no register for it. The last value is the
// reciprocal of the second, 1 / 16.
constexpr float kRangedim[4] = {1, 16, 1, 0.0625f};

// Holds the references for as long as the draws need the textures; both ways of drawing bind the
// same objects.
struct Inputs {
  test::Ref<IDirect3DTexture9> tex0, tex1, tex2, tex3, show;
};

Inputs makeInputs(PassRunner& runner) {
  const auto source = [&](std::uint32_t seed) { return randomTexture(runner, kSourceWidth, kSourceHeight, seed); };
  // The order follows the members of Inputs: seed 21 fills tex0 and seed 25 fills show. The seeds
  // differ so that a sampler given the wrong texture can show up in the drawn bytes.
  return {source(21), source(22), source(23), source(24), source(25)};
}

// The strings must match the parameter names inside the effect. EXPECT lets the remaining
// parameters be set after one fails, so a single run reports all the names that are refused.
void setEffectInputs(ID3DXEffect* effect, const Inputs& inputs) {
  EXPECT_EQ(effect->SetTexture("tex0", inputs.tex0.get()), D3D_OK);
  EXPECT_EQ(effect->SetTexture("tex1", inputs.tex1.get()), D3D_OK);
  EXPECT_EQ(effect->SetTexture("tex2", inputs.tex2.get()), D3D_OK);
  EXPECT_EQ(effect->SetTexture("tex3", inputs.tex3.get()), D3D_OK);
  EXPECT_EQ(effect->SetTexture("tex_show_rgb", inputs.show.get()), D3D_OK);
  EXPECT_EQ(effect->SetFloatArray("texdim", kTexdim, 4), D3D_OK);
  EXPECT_EQ(effect->SetFloatArray("rtdim", kRtdim, 4), D3D_OK);
  EXPECT_EQ(effect->SetFloatArray("rangedim", kRangedim, 4), D3D_OK);
  EXPECT_EQ(effect->SetFloatArray("crop_screen", kCropScreen, 4), D3D_OK);
}

// Checks result codes and pass counts against the catalogue and reads no pixels back. One effect
// and one target serve all the techniques in turn, so each Begin has to be closed by its End
// before the next SetTechnique.
TEST(AuxiliaryEffect, EveryTechniqueOfTheCatalogueRunsEveryPass) {

  PassRunner runner;
  test::Ref<ID3DXEffect> effect = createEffect(runner.device());
  ASSERT_TRUE(effect);
  const Inputs inputs = makeInputs(runner);
  setEffectInputs(effect.get(), inputs);
  auto target = runner.target(kTargetWidth, kTargetHeight);
  runner.setTargets({target.get()});

  for (const test::CatalogueEntry& technique : test::kCatalogue) {
    ASSERT_EQ(effect->SetTechnique(technique.technique), D3D_OK) << technique.technique;
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK) << technique.technique;
    EXPECT_EQ(passes, static_cast<UINT>(technique.passes)) << technique.technique;
    // Runs over the count the effect reported, so a mismatch with the catalogue is recorded above
    // and the passes that exist are still drawn.
    for (UINT pass = 0; pass < passes; ++pass) {
      // Stops the test on failure, since the quad would otherwise be drawn without this pass's
      // state.
      ASSERT_EQ(effect->BeginPass(pass), D3D_OK) << technique.technique << " pass " << pass;
      runner.drawQuad();
      EXPECT_EQ(effect->EndPass(), D3D_OK) << technique.technique << " pass " << pass;
    }
    EXPECT_EQ(effect->End(), D3D_OK) << technique.technique;
  }
}

// Each auxiliary pass drawn through the effect gives the same bytes as its
// program drawn by hand with the samplers and parameters it is meant to read:
// the effect binds tex0, tex1 and tex_show_rgb to the right samplers with the
// right states, and hands on texdim, rtdim and crop_screen.
TEST(AuxiliaryEffect, PassesReadTheirSamplersAndParameters) {
  // Technique and pass select the draw through the effect; program and vertexStage name its
  // counterpart by hand. The first pass of the dual view technique writes two targets, and both
  // are compared.
  const struct {
    const char* technique;
    UINT pass;
    const char* program;
    const char* vertexStage;
    int targets;
  } cases[] = {
      {"direct_test", 0, "direct_test/P0", "plain", 1},
      {"direct_output", 0, "direct_output/P0", "plain", 1},
      {"stereo_generate_originalview", 0, "stereo_generate_originalview/P0", "common", 1},
      {"stereo_ss_synthesis", 0, "stereo_ss_synthesis/P0", "common", 1},
      {"stereo_ss_synthesis", 1, "stereo_ss_synthesis/P1", "common", 1},
      {"stereo_rc_synthesis_using_lr_src", 0, "stereo_rc_synthesis_using_lr_src/P0", "common", 1},
      {"stereo_dualview_synthesis_using_lr_src", 0, "stereo_dualview_synthesis_using_lr_src/P0", "common", 2},
      {"stereo_dualview_synthesis_using_lr_src", 1, "stereo_dualview_synthesis_using_lr_src/P1", "common", 1},
      {"stereo_dualview_synthesis_using_lr_src", 2, "stereo_dualview_synthesis_using_lr_src/P2", "common", 1},
      {"crop_screen_tech", 0, "crop_screen_tech/P0", "common", 1},
      {"syn_red_cyan_tech", 0, "syn_red_cyan_tech/P0", "common", 1},
      {"down_sample_tech", 0, "down_sample_tech/P0", "common", 1},
      {"gradient_analysis_tech", 0, "gradient_analysis_tech/P0", "common", 1},
      {"pack_texture_readback_tech", 0, "pack_texture_readback_tech/P0", "common", 1},
      {"pack_texture_readback_tech", 1, "pack_texture_readback_tech/P1", "common", 1},
      {"extract_field_tech", 0, "extract_field_tech/P0", "common", 1},
      {"extract_field_tech", 1, "extract_field_tech/P1", "common", 1},
      {"compose_interlace_frame_tech", 0, "compose_interlace_frame_tech/P0", "common", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // A new device for each case keeps registers and samplers set by hand from reaching the next
    // case. Declared first, the runner is also destroyed last, after the effect and the textures.
    PassRunner runner;
    test::Ref<ID3DXEffect> effect = createEffect(runner.device());
    ASSERT_TRUE(effect);
    const Inputs inputs = makeInputs(runner);
    // The render targets of one draw, held, and as the device takes them.
    const auto makeTargets = [&] {
      std::vector<test::Ref<IDirect3DTexture9>> made;
      for (int t = 0; t < c.targets; ++t) made.push_back(runner.target(kTargetWidth, kTargetHeight));
      return made;
    };
    // The list borrows its pointers, so the vector of references must outlive the draw;
    // throughEffect and byHand live until the comparison.
    const auto pointers = [](const std::vector<test::Ref<IDirect3DTexture9>>& made) {
      std::vector<IDirect3DTexture9*> list;
      for (const auto& texture : made) list.push_back(texture.get());
      return list;
    };

    // The effect draws first, before any texture or size has been set by hand. In the other order,
    // values left in the registers could hide a parameter the effect failed to hand on.
    const auto throughEffect = makeTargets();
    setEffectInputs(effect.get(), inputs);
    ASSERT_EQ(effect->SetTechnique(c.technique), D3D_OK);
    runner.setTargets(pointers(throughEffect));
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    // Begins the wanted pass directly, without running those before it. Pass 2 of the dual view
    // technique thus reads the random inputs, not the results of passes 0 and 1, just as the draw
    // by hand does.
    ASSERT_EQ(effect->BeginPass(c.pass), D3D_OK);
    runner.drawQuad();
    EXPECT_EQ(effect->EndPass(), D3D_OK);
    EXPECT_EQ(effect->End(), D3D_OK);

    const auto byHand = makeTargets();
    // The same constants the effect received, reciprocals included, so that rounding cannot make
    // the two draws differ.
    runner.setFloats(fx::reg::texdim, {kTexdim[0], kTexdim[1], kTexdim[2], kTexdim[3]});
    runner.setFloats(fx::reg::rtdim, {kRtdim[0], kRtdim[1], kRtdim[2], kRtdim[3]});
    runner.setFloats(fx::reg::crop_screen, {kCropScreen[0], kCropScreen[1], kCropScreen[2], kCropScreen[3]});
    // The programs read tex0 through different samplers, so it is bound to all three and one set
    // of bindings serves every case. tex2 and tex3 are not bound by hand.
    for (int stage : {fx::sampler::texPoint, fx::sampler::texPoint0, fx::sampler::texImg0})
      runner.bind(stage, inputs.tex0.get());
    for (int stage : {fx::sampler::texPoint1, fx::sampler::texImg1}) runner.bind(stage, inputs.tex1.get());
    runner.bind(fx::sampler::RGBSampler, inputs.show.get());
    runner.draw(c.program, pointers(byHand), c.vertexStage);

    // Compares whole images for equality, with no tolerance.
    for (int t = 0; t < c.targets; ++t)
      EXPECT_TRUE(runner.read(throughEffect[t].get()) == runner.read(byHand[t].get())) << "target " << t;
  }
}

} // namespace
