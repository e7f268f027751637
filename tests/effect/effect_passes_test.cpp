// Running passes: the catalogue, what BeginPass binds, when parameter
// changes reach the device, what End restores, the order of the calls and
// the injected faults.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/parameters.h"
#include "platform/program_store.h"
#include "tests/effect/catalogue.h"
#include "tests/effect/effect_fixture.h"

namespace test {
namespace {

using sw::test::Op;

// Only the address of the program built on this matters: tests compare it with what the device has
// bound, and it writes no output.
bool markerPixel(const sw::DrawContext&, const sw::Fragment&, sw::FragmentOutput&) { return true; }
// A program of the host's own, bound before an effect runs.
constexpr sw::PixelProgram kHostProgram{"host/marker", nullptr, markerPixel, nullptr};

// These are the five states that kSamplers makes claims about. bindings() reads them for each
// stage, so a change to another sampler state would not show in a comparison of snapshots.
constexpr D3DSAMPLERSTATETYPE kSamplerStateTypes[] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER,
                                                      D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};

// Every binding of the device that an effect could touch.
struct DeviceBindings {
  const sw::VertexProgram* vertexProgram = nullptr;
  const sw::PixelProgram* pixelProgram = nullptr;
  // Plain pointers, kept for identity only. A snapshot must not hold on to a reference, since
  // EndRestoresEveryBindingAndReleasesWhatItSaved takes snapshots between its two counts of live
  // references.
  std::vector<IDirect3DTexture9*> textures;
  // Flat, stage by stage, in the order of kSamplerStateTypes: the value of type i at stage s is at
  // s * 5 + i, so the magnification filter of stage 2 is at 12.
  std::vector<DWORD> samplerStates;
  std::vector<float> registers;
  // Compares member by member: programs and textures by address, sampler states and registers by
  // value. EXPECT_EQ and EXPECT_NE on whole snapshots rest on this.
  bool operator==(const DeviceBindings&) const = default;
};

class PassTest : public EffectTest {
 protected:
  // Reads the whole state back through the device, never through the effect, so it shows what a
  // draw would use. The checks are EXPECT because ASSERT needs a function that returns void.
  DeviceBindings bindings() {
    DeviceBindings b;
    EXPECT_EQ(device->GetVertexShader(&b.vertexProgram), D3D_OK);
    EXPECT_EQ(device->GetPixelShader(&b.pixelProgram), D3D_OK);
    for (int stage = 0; stage < sw::kSamplerStages; ++stage) {
      b.textures.push_back(stageTexture(stage));
      for (D3DSAMPLERSTATETYPE type : kSamplerStateTypes) b.samplerStates.push_back(samplerState(stage, type));
    }
    b.registers = deviceRegisters(sw::kShaderConstantCount);
    return b;
  }

  const sw::PixelProgram* boundPixelProgram() {
    const sw::PixelProgram* program = nullptr;
    EXPECT_EQ(device->GetPixelShader(&program), D3D_OK);
    return program;
  }

  // Sets a four-component parameter. A failed ASSERT here leaves only this helper, not the test
  // that called it, so the test runs on with the failure recorded.
  void setVector(const char* name, std::array<float, 4> values) {
    ASSERT_EQ(effect->SetFloatArray(name, values.data(), 4), D3D_OK) << name;
  }
};

// Drives each technique through the full sequence of SetTechnique, Begin, then BeginPass, draw and
// EndPass per pass, and End. The programs found bound are compared by address with those looked up
// by name.
TEST_F(PassTest, EveryTechniqueRunsItsPassesInOrder) {
  // Sizes and inputs as a stage would give them, so that any pass can draw.
  constexpr int size = 4;
  Ref<IDirect3DTexture9> target = makeTexture(device.get(), size, size, D3DFMT_A8R8G8B8);
  // Holds the test's own references, so the input textures live through all the techniques
  // whatever the effect does with its references.
  std::vector<Ref<IDirect3DTexture9>> inputs;
  for (const char* name : {"tex0", "tex1", "tex2", "tex3"}) {
    inputs.push_back(makeTexture(device.get(), size, size, D3DFMT_A16B16G16R16F));
    ASSERT_EQ(effect->SetTexture(name, inputs.back().get()), D3D_OK);
  }
  // Width, height and their reciprocals, here 4, 4, 0.25, 0.25. The 1.0f matters: 1 / size in
  // integers would give 0.
  setVector("texdim", {size, size, 1.0f / size, 1.0f / size});
  setVector("rtdim", {size, size, 1.0f / size, 1.0f / size});
  // The same layout for a 1 by 16 size: 0.0625 is 1 / 16.
  setVector("rangedim", {1, 16, 1, 0.0625f});
  bindQuad();
  bindTarget(target.get());
  // One scene spans all the techniques, because Direct3D 9 accepts draw calls only between
  // BeginScene and EndScene.
  ASSERT_EQ(device->BeginScene(), D3D_OK);

  for (const CatalogueEntry& entry : kCatalogue) {
    SCOPED_TRACE(entry.technique);
    ASSERT_EQ(effect->SetTechnique(entry.technique), D3D_OK);
    D3DXHANDLE current = nullptr;
    ASSERT_EQ(effect->GetCurrentTechnique(&current), D3D_OK);
    // The handle is compared as text, so the effect must hand out the technique's name as its
    // handle.
    EXPECT_STREQ(current, entry.technique);

    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, static_cast<UINT>(entry.passes));
    // Looked up once per technique because all its passes share one vertex program, while the
    // pixel program is looked up anew for each pass.
    const sw::VertexProgram* vertexProgram = sw::findVertexProgram(vertexProgramOf(entry.technique));
    for (int pass = 0; pass < entry.passes; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      const sw::PixelProgram* pixelProgram = sw::findPixelProgram(pixelProgramOf(entry.technique, pass));
      // Without this check a name missing from the program store would give null, and a pass that
      // bound no pixel program would then compare equal to it.
      ASSERT_NE(pixelProgram, nullptr);
      ASSERT_EQ(effect->BeginPass(pass), D3D_OK);
      const sw::VertexProgram* boundVertex = nullptr;
      EXPECT_EQ(device->GetVertexShader(&boundVertex), D3D_OK);
      EXPECT_EQ(boundVertex, vertexProgram);
      EXPECT_EQ(boundPixelProgram(), pixelProgram);
      // Two triangles in a strip use four vertices, which are the corners of the quad bound above.
      EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
      EXPECT_EQ(effect->EndPass(), D3D_OK);
    }
    // Passes count from 0, so the number of passes is the first index out of range. The refused
    // call must leave the sequence open, or the End below would fail.
    EXPECT_EQ(effect->BeginPass(entry.passes), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->End(), D3D_OK);
  }
  EXPECT_EQ(device->EndScene(), D3D_OK);
}

struct SamplerExpectation {
  // Used only to name the failing row in the test's messages; the checks go by stage.
  const char* sampler;
  DWORD stage;
  // Several samplers may read one texture parameter: texPoint, texPoint0 and texImg0 all take
  // tex0, so a single SetTexture has to reach three stages.
  const char* texture;
  D3DTEXTUREFILTERTYPE filter;             // minification and magnification
  std::optional<D3DTEXTUREFILTERTYPE> mip; // none: left as the device has it
  std::optional<D3DTEXTUREADDRESS> address; // U and V; none: left as the device has it
};

const SamplerExpectation kSamplers[] = {
    {"texPoint", fx::sampler::texPoint, "tex0", D3DTEXF_POINT, {}, D3DTADDRESS_CLAMP},
    {"texPoint0", fx::sampler::texPoint0, "tex0", D3DTEXF_POINT, {}, D3DTADDRESS_CLAMP},
    {"texPoint1", fx::sampler::texPoint1, "tex1", D3DTEXF_POINT, {}, D3DTADDRESS_CLAMP},
    {"texPoint2", fx::sampler::texPoint2, "tex2", D3DTEXF_POINT, {}, D3DTADDRESS_CLAMP},
    {"texPoint3", fx::sampler::texPoint3, "tex3", D3DTEXF_POINT, {}, D3DTADDRESS_CLAMP},
    {"tex_show_point", fx::sampler::tex_show_point, "tex_show", D3DTEXF_POINT, D3DTEXF_POINT, {}},
    {"RGBSampler", fx::sampler::RGBSampler, "tex_show_rgb", D3DTEXF_POINT, D3DTEXF_POINT, {}},
    {"texImg0", fx::sampler::texImg0, "tex0", D3DTEXF_LINEAR, {}, D3DTADDRESS_CLAMP},
    {"texImg1", fx::sampler::texImg1, "tex1", D3DTEXF_LINEAR, {}, D3DTADDRESS_CLAMP},
    {"texImg2", fx::sampler::texImg2, "tex2", D3DTEXF_LINEAR, {}, D3DTADDRESS_CLAMP},
};

// Puts each sampler's stage into a state that differs from the expected one, runs pass 0 and reads
// the stage back. A value that was right beforehand would prove nothing about the pass.
TEST_F(PassTest, BeginPassBindsEachSamplersTextureAndStates) {
  // One texture for each parameter, so a stage fed from the wrong parameter shows up as a
  // different address.
  std::map<std::string, Ref<IDirect3DTexture9>> textures;
  for (const char* name : {"tex0", "tex1", "tex2", "tex3", "tex_show", "tex_show_rgb"}) {
    textures[name] = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
    ASSERT_EQ(effect->SetTexture(name, textures[name].get()), D3D_OK);
  }
  // States the samplers leave alone must keep either value the device holds.
  struct Preset {
    D3DTEXTUREFILTERTYPE mip;
    D3DTEXTUREADDRESS address;
  };
  // Two rounds with opposite values are needed. A sampler that wrongly set its mip filter to
  // linear would go unnoticed in the second round, where the device holds linear already, but
  // fails in the first, which expects none.
  for (const Preset preset : {Preset{D3DTEXF_NONE, D3DTADDRESS_WRAP}, Preset{D3DTEXF_LINEAR, D3DTADDRESS_CLAMP}}) {
    SCOPED_TRACE("device mip filter " + std::to_string(preset.mip) + ", addressing " + std::to_string(preset.address));
    for (const SamplerExpectation& s : kSamplers) {
      // The opposite filter: a point sampler starts from linear and a linear one from point, so
      // the expected value can only come from the pass.
      const D3DTEXTUREFILTERTYPE other = s.filter == D3DTEXF_POINT ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_MINFILTER, other), D3D_OK);
      ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_MAGFILTER, other), D3D_OK);
      // A sampler that sets its mip filter expects point, so it starts from linear. The others
      // start from the preset and must still have it afterwards.
      ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_MIPFILTER, s.mip ? D3DTEXF_LINEAR : preset.mip), D3D_OK);
      const D3DTEXTUREADDRESS address = s.address ? D3DTADDRESS_WRAP : preset.address;
      ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_ADDRESSU, address), D3D_OK);
      ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_ADDRESSV, address), D3D_OK);
    }
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    for (const SamplerExpectation& s : kSamplers) {
      SCOPED_TRACE(s.sampler);
      EXPECT_EQ(stageTexture(s.stage), textures[s.texture].get());
      EXPECT_EQ(samplerState(s.stage, D3DSAMP_MINFILTER), DWORD{s.filter});
      EXPECT_EQ(samplerState(s.stage, D3DSAMP_MAGFILTER), DWORD{s.filter});
      // texPoint names no mip filter and so expects none in the first round and linear in the
      // second; tex_show_point expects point in both.
      EXPECT_EQ(samplerState(s.stage, D3DSAMP_MIPFILTER), DWORD{s.mip.value_or(preset.mip)});
      // Here the roles are swapped: tex_show_point expects wrap and then clamp, as the device had
      // them, while texPoint expects clamp in both rounds.
      EXPECT_EQ(samplerState(s.stage, D3DSAMP_ADDRESSU), DWORD{s.address.value_or(preset.address)});
      EXPECT_EQ(samplerState(s.stage, D3DSAMP_ADDRESSV), DWORD{s.address.value_or(preset.address)});
    }
    EXPECT_EQ(effect->EndPass(), D3D_OK);
    EXPECT_EQ(effect->End(), D3D_OK);
  }

  // A texture parameter set to null unbinds its samplers' stages.
  ASSERT_EQ(effect->SetTexture("tex1", nullptr), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  // tex1 feeds both of these samplers, so both stages must become empty, while the stage fed by
  // tex0 keeps its texture.
  EXPECT_EQ(stageTexture(fx::sampler::texPoint1), nullptr);
  EXPECT_EQ(stageTexture(fx::sampler::texImg1), nullptr);
  EXPECT_EQ(stageTexture(fx::sampler::texPoint), textures["tex0"].get());
  EXPECT_EQ(effect->EndPass(), D3D_OK);
  EXPECT_EQ(effect->End(), D3D_OK);
}

TEST_F(PassTest, ChangesMadeDuringAPassWaitForTheNextBeginPass) {
  Ref<IDirect3DTexture9> first = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
  Ref<IDirect3DTexture9> second = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
  // The test needs a technique with at least two passes, one to make the changes in and one to see
  // them arrive.
  ASSERT_EQ(effect->SetTechnique("full_search"), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  // Set after Begin and before the pass: the pass sees it.
  setVector("texdim", {32, 368, 1.0f / 32, 1.0f / 368});
  ASSERT_EQ(effect->SetTexture("tex0", first.get()), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);

  // From here to EndPass the parameters and the device disagree on purpose: the effect holds the
  // new values, the device those that pass 0 began with.
  setVector("texdim", {16, 192, 1.0f / 16, 1.0f / 192});
  ASSERT_EQ(effect->SetFloat("g_CoefX", 3), D3D_OK);
  ASSERT_EQ(effect->SetTexture("tex0", second.get()), D3D_OK);
  std::vector<float> registers = deviceRegisters(fx::reg::count);
  EXPECT_EQ(registers[fx::reg::texdim], 32);
  // A register here is a single float, so texdim fills four in a row and + 3 is its last
  // component, the reciprocal of the height. Exact comparison works because the value is only
  // copied.
  EXPECT_EQ(registers[fx::reg::texdim + 3], 1.0f / 368);
  // The test had not set g_CoefX when the pass began, so the device still shows 0 and not the 3
  // set above.
  EXPECT_EQ(registers[fx::reg::g_CoefX], 0);
  EXPECT_EQ(stageTexture(fx::sampler::texPoint), first.get());
  ASSERT_EQ(effect->EndPass(), D3D_OK);

  // The same sequence goes on: the next BeginPass is enough to deliver the vector, the scalar and
  // the texture, with no new Begin.
  ASSERT_EQ(effect->BeginPass(1), D3D_OK);
  registers = deviceRegisters(fx::reg::count);
  EXPECT_EQ(registers[fx::reg::texdim], 16);
  EXPECT_EQ(registers[fx::reg::texdim + 3], 1.0f / 192);
  EXPECT_EQ(registers[fx::reg::g_CoefX], 3);
  EXPECT_EQ(stageTexture(fx::sampler::texPoint), second.get());
  ASSERT_EQ(effect->EndPass(), D3D_OK);
  ASSERT_EQ(effect->End(), D3D_OK);
}

TEST_F(PassTest, EndRestoresEveryBindingAndReleasesWhatItSaved) {
  // A device state unlike anything a pass sets: host programs, textures on
  // every second stage, opposite filters, wrap addressing, linear mips, and
  // a register pattern over the whole file.
  std::vector<Ref<IDirect3DTexture9>> hostTextures;
  for (int i = 0; i < 2; ++i) hostTextures.push_back(makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8));
  ASSERT_EQ(device->SetVertexShader(sw::findVertexProgram("plain")), D3D_OK);
  ASSERT_EQ(device->SetPixelShader(&kHostProgram), D3D_OK);
  for (const SamplerExpectation& s : kSamplers) {
    const DWORD other = s.filter == D3DTEXF_POINT ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_MINFILTER, other), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_MAGFILTER, other), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(s.stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR), D3D_OK);
  }
  // Only even stages get a texture, and the index alternates: stages 0, 2, 4, 6 take textures 0,
  // 1, 0, 1. The odd stages are left alone, so End has to restore both filled and untouched
  // stages.
  for (int stage = 0; stage < sw::kSamplerStages; stage += 2)
    ASSERT_EQ(device->SetTexture(stage, hostTextures[stage % 4 / 2].get()), D3D_OK);
  std::vector<float> pattern(sw::kShaderConstantCount);
  // Each register gets a value of its own, 0.5, 1.5, 2.5 and so on, so a register that is lost,
  // shifted or swapped makes the snapshots differ.
  for (int r = 0; r < sw::kShaderConstantCount; ++r) pattern[r] = r + 0.5f;
  ASSERT_EQ(device->SetShaderConstantF(0, pattern.data(), sw::kShaderConstantCount), D3D_OK);

  Ref<IDirect3DTexture9> input = makeTexture(device.get(), 4, 4, D3DFMT_A8R8G8B8);
  Ref<IDirect3DTexture9> target = makeTexture(device.get(), 4, 4, D3DFMT_A8R8G8B8);
  // Six parameters share one texture, so the effect holds it several times over, and clearing one
  // of them must give back exactly one reference.
  for (const char* name : {"tex0", "tex1", "tex2", "tex3", "tex_show", "tex_show_rgb"})
    ASSERT_EQ(effect->SetTexture(name, input.get()), D3D_OK);
  setVector("texdim", {4, 4, 0.25f, 0.25f});
  setVector("rtdim", {4, 4, 0.25f, 0.25f});
  bindQuad();
  bindTarget(target.get());

  // Taken after all the host's settings and before Begin, since this is the state End has to bring
  // back.
  const DeviceBindings before = bindings();
  // Counted after the parameters are set, so their references are part of the baseline.
  const sw::test::LiveObjects live = sw::test::liveObjects();
  ASSERT_EQ(effect->SetTechnique("crop_screen_tech"), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  // A sequence may start at any pass below the count; this one leaves out pass 0.
  for (UINT pass = 1; pass < 3; ++pass) {
    ASSERT_EQ(effect->BeginPass(pass), D3D_OK);
    // Guards the final comparison: if the pass changed nothing on the device, finding the old
    // state after End would mean nothing.
    EXPECT_NE(bindings(), before);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    // Changes a parameter while the host's bindings are still waiting to be restored. Only the
    // first round gives up a reference; in the second tex1 is already null, so the total falls by
    // one, not two.
    ASSERT_EQ(effect->SetTexture("tex1", nullptr), D3D_OK);
  }
  ASSERT_EQ(effect->End(), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);

  EXPECT_EQ(bindings(), before);
  // Only the effect's own change remains: it no longer holds `input` as tex1.
  sw::test::LiveObjects expected = live;
  expected.references -= 1;
  EXPECT_EQ(sw::test::liveObjects(), expected);
}

// Each row brings the effect into a state with calls that succeed, then makes one call that must
// be refused. A full sequence afterwards shows that the refusal did no damage.
TEST_F(PassTest, CallsOutOfOrderFailAndLeaveTheEffectUsable) {
  using Step = std::function<HRESULT(ID3DXEffect*)>;
  const Step begin = [](ID3DXEffect* e) { return e->Begin(nullptr, 0); };
  const Step beginPass0 = [](ID3DXEffect* e) { return e->BeginPass(0); };
  const Step endPass = [](ID3DXEffect* e) { return e->EndPass(); };
  const Step end = [](ID3DXEffect* e) { return e->End(); };
  struct Misuse {
    const char* what;
    std::vector<Step> before; // each succeeds
    Step call;                // fails
  };
  // full_search has five passes, 0 to 4, so pass 5 is the first one refused and pass 1 would be
  // valid but for the open pass. Likewise median_filter is a valid technique, refused only because
  // a sequence is open.
  const Misuse misuses[] = {
      {"BeginPass before Begin", {}, beginPass0},
      {"EndPass before Begin", {}, endPass},
      {"End before Begin", {}, end},
      {"Begin twice", {begin}, begin},
      {"Begin with flags", {}, [](ID3DXEffect* e) { return e->Begin(nullptr, 1); }},
      {"EndPass outside a pass", {begin}, endPass},
      {"BeginPass inside a pass", {begin, beginPass0}, [](ID3DXEffect* e) { return e->BeginPass(1); }},
      {"BeginPass past the last pass", {begin}, [](ID3DXEffect* e) { return e->BeginPass(5); }},
      {"EndPass twice", {begin, beginPass0, endPass}, endPass},
      {"End twice", {begin, end}, end},
      {"EndPass after End", {begin, beginPass0, endPass, end}, endPass},
      {"SetTechnique between Begin and End",
       {begin},
       [](ID3DXEffect* e) { return e->SetTechnique("median_filter"); }},
  };
  const DeviceBindings initial = bindings();
  for (const Misuse& misuse : misuses) {
    SCOPED_TRACE(misuse.what);
    // Succeeds only while no sequence is open, so it also checks that the case before was closed
    // properly.
    ASSERT_EQ(effect->SetTechnique("full_search"), D3D_OK);
    for (const Step& step : misuse.before) ASSERT_EQ(step(effect.get()), D3D_OK);
    EXPECT_EQ(misuse.call(effect.get()), D3DERR_INVALIDCALL);
    // The result is ignored because it depends on the row: after "Begin twice" a sequence is open
    // and End succeeds, after "End twice" there is none.
    effect->End(); // closes whatever the case left open; fails when nothing is
    EXPECT_EQ(bindings(), initial);

    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 5u);
    ASSERT_EQ(effect->BeginPass(4), D3D_OK);
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    ASSERT_EQ(effect->End(), D3D_OK);
  }
}

TEST_F(PassTest, EndInsideAPassClosesThePass) {
  // With a program of the host's bound, End must put back that very program; merely unbinding the
  // effect's would not match.
  ASSERT_EQ(device->SetPixelShader(&kHostProgram), D3D_OK);
  const DeviceBindings before = bindings();
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  EXPECT_EQ(effect->End(), D3D_OK);
  EXPECT_EQ(bindings(), before);
  // End must have cleared the open pass as well as the sequence, or this call would find a pass to
  // close.
  EXPECT_EQ(effect->EndPass(), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  EXPECT_EQ(effect->End(), D3D_OK);
}

TEST_F(PassTest, ReleasingAnEffectInsideASequenceRestoresTheDevice) {
  Ref<IDirect3DTexture9> input = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
  ASSERT_EQ(device->SetPixelShader(&kHostProgram), D3D_OK);
  const DeviceBindings before = bindings();
  ASSERT_EQ(effect->SetTexture("tex0", input.get()), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  // Drops the fixture's reference while pass 0 is open, with neither EndPass nor End called. The
  // effect is empty from here on, so the check can go only through the device.
  effect.reset();
  EXPECT_EQ(bindings(), before);
}

// Every injected fault fails its call and changes nothing, except End, which
// still closes its sequence.
TEST_F(PassTest, InjectedFaultsFailTheirCallAndChangeNothing) {
  // Arms a single fault, for the first call of `op` after this one. Clearing first removes what an
  // earlier block armed, and calls made before the injection do not count: BeginPass is called in
  // the "Begin" block and must still fail in its own.
  auto inject = [](Op op) {
    sw::test::clearFaults();
    sw::test::failNthCall(op, 1);
  };
  ASSERT_EQ(device->SetPixelShader(&kHostProgram), D3D_OK);
  const DeviceBindings initial = bindings();

  {
    SCOPED_TRACE("SetTechnique");
    inject(Op::EffectSetTechnique);
    // Any failure code will do for an injected fault, unlike misuse of the call order, which must
    // give D3DERR_INVALIDCALL.
    EXPECT_TRUE(FAILED(effect->SetTechnique("median_filter")));
    EXPECT_EQ(sw::test::callCount(Op::EffectSetTechnique), 1);
    D3DXHANDLE current = nullptr;
    ASSERT_EQ(effect->GetCurrentTechnique(&current), D3D_OK);
    EXPECT_STREQ(current, "pack2x2_tech");
    // The fault is used up, so the retry succeeds. It also leaves median_filter current for all
    // the blocks below, which is why the "BeginPass" block expects "median_filter/P0".
    EXPECT_EQ(effect->SetTechnique("median_filter"), D3D_OK);
  }
  {
    SCOPED_TRACE("SetTexture");
    Ref<IDirect3DTexture9> texture = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
    const sw::test::LiveObjects live = sw::test::liveObjects();
    inject(Op::EffectSetTexture);
    EXPECT_TRUE(FAILED(effect->SetTexture("tex0", texture.get())));
    // A failed SetTexture must not keep a reference to the texture it refused.
    EXPECT_EQ(sw::test::liveObjects(), live);
    Ref<IDirect3DTexture9> read;
    ASSERT_EQ(effect->GetTexture("tex0", read.out()), D3D_OK);
    EXPECT_FALSE(read);
    EXPECT_EQ(effect->SetTexture("tex0", texture.get()), D3D_OK);
    // Empties the parameter again, so the later blocks start without a texture from this one.
    EXPECT_EQ(effect->SetTexture("tex0", nullptr), D3D_OK);
  }
  {
    SCOPED_TRACE("Begin");
    inject(Op::EffectBegin);
    // A value no call here would report, so the check below can tell that a failed Begin left the
    // caller's variable alone.
    UINT passes = 99;
    EXPECT_TRUE(FAILED(effect->Begin(&passes, 0)));
    EXPECT_EQ(passes, 99u);
    EXPECT_EQ(effect->BeginPass(0), D3DERR_INVALIDCALL); // not begun
    EXPECT_EQ(bindings(), initial);
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect->End(), D3D_OK);
  }
  {
    SCOPED_TRACE("BeginPass");
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    inject(Op::EffectBeginPass);
    EXPECT_TRUE(FAILED(effect->BeginPass(0)));
    // The failure must come before anything is bound: the host's program is still there, not that
    // of pass 0.
    EXPECT_EQ(boundPixelProgram(), &kHostProgram);
    EXPECT_EQ(effect->EndPass(), D3DERR_INVALIDCALL); // not in a pass
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    EXPECT_EQ(boundPixelProgram(), sw::findPixelProgram("median_filter/P0"));
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    ASSERT_EQ(effect->End(), D3D_OK);
  }
  {
    SCOPED_TRACE("EndPass");
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    inject(Op::EffectEndPass);
    EXPECT_TRUE(FAILED(effect->EndPass()));
    EXPECT_EQ(effect->BeginPass(1), D3DERR_INVALIDCALL); // still in the pass
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    ASSERT_EQ(effect->End(), D3D_OK);
  }
  {
    SCOPED_TRACE("End");
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    ASSERT_EQ(effect->EndPass(), D3D_OK);
    // Armed with the pass already closed, so the fault meets an End that has only the sequence
    // left to close.
    inject(Op::EffectEnd);
    EXPECT_TRUE(FAILED(effect->End()));
    // The failure is reported, but the sequence is closed all the same: the
    // device has its state back and the next Begin works.
    EXPECT_EQ(bindings(), initial);
    EXPECT_EQ(effect->End(), D3DERR_INVALIDCALL); // nothing left to end
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(effect->End(), D3D_OK);
  }
  EXPECT_EQ(bindings(), initial);
}

} // namespace
} // namespace test
