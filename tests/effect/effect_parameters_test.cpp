// Effect parameters: their initial values, where they land in the register
// file, what the Set and Get calls accept, and the texture references the
// effect keeps.
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/parameters.h"
#include "platform/program_store.h"
#include "tests/effect/effect_fixture.h"

namespace test {
namespace {

struct NumericParameter {
  const char* name;
  // The first of `elements` consecutive float registers. For texdim that is four registers,
  // starting at this one.
  int reg;
  UINT elements;
};

// snapshot reads exactly the parameters listed here and in kTextures. One that is missing from
// both can change without a test noticing. The order also fixes the values that
// EachNumericParameterOccupiesItsRegisters hands out.
const NumericParameter kNumeric[] = {
    {"texdim", fx::reg::texdim, 4},
    {"rtdim", fx::reg::rtdim, 4},
    {"rangedim", fx::reg::rangedim, 4},
    {"deform_factor", fx::reg::deform_factor, 1},
    {"motion_stable_pos", fx::reg::motion_stable_pos, 2},
    {"offset_range", fx::reg::offset_range, 1},
    {"crop_screen", fx::reg::crop_screen, 4},
    {"g_aGaussianWeight", fx::reg::g_aGaussianWeight, 25},
    {"g_fMotionThreshold", fx::reg::g_fMotionThreshold, 1},
    {"g_fSSDThreshold", fx::reg::g_fSSDThreshold, 1},
    {"g_CoefX", fx::reg::g_CoefX, 1},
    {"g_CoefY", fx::reg::g_CoefY, 1},
    {"gFlatDilation", fx::reg::gFlatDilation, 1},
    {"halfPI", fx::reg::halfPI, 1},
    {"PI", fx::reg::PI, 1},
};

// Samplers are left out because the effect refuses to set them as floats or as textures.
const char* const kTextures[] = {"tex0", "tex1", "tex2", "tex3", "tex_show", "tex_show_rgb"};

// The float nearest to pi / 2 and the float nearest to pi.
constexpr std::uint32_t kHalfPiBits = 0x3FC90FDB;
// Differs from the half by 0x00800000, one step of the exponent, which is exactly a doubling.
constexpr std::uint32_t kPiBits = 0x40490FDB;

// Comparing bits tells 0.0 from -0.0, which compare equal as floats.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Everything the host can read back from an effect.
struct Snapshot {
  std::vector<std::vector<float>> numeric;
  // Kept for identity only. No reference is held, so a pointer here may outlive its texture and
  // must not be followed.
  std::vector<IDirect3DTexture9*> textures;
  std::string technique;
  // Compares member by member: the floats by value, the textures by address and the technique by
  // its text.
  bool operator==(const Snapshot&) const = default;
};

// Reads each parameter by name through the public calls, so it also checks that these reads
// succeed.
Snapshot snapshot(ID3DXEffect* effect) {
  Snapshot s;
  for (const NumericParameter& p : kNumeric) {
    std::vector<float> values(p.elements);
    EXPECT_EQ(effect->GetFloatArray(p.name, values.data(), p.elements), D3D_OK) << p.name;
    s.numeric.push_back(values);
  }
  for (const char* name : kTextures) {
    // The reference that GetTexture adds is dropped at the end of each round. A snapshot thus
    // leaves the reference counts as they were, which RejectedCallsChangeNothing depends on.
    Ref<IDirect3DTexture9> texture;
    EXPECT_EQ(effect->GetTexture(name, texture.out()), D3D_OK) << name;
    s.textures.push_back(texture.get());
  }
  D3DXHANDLE technique = nullptr;
  EXPECT_EQ(effect->GetCurrentTechnique(&technique), D3D_OK);
  // The handle is read as the technique's name. Copying the text keeps the snapshot independent of
  // the effect, and a null handle becomes an empty name.
  s.technique = technique != nullptr ? technique : "";
  return s;
}

using ParameterTest = EffectTest;

TEST_F(ParameterTest, StartFromTheirInitialValues) {
  const Snapshot start = snapshot(effect.get());
  for (std::size_t i = 0; i < std::size(kNumeric); ++i) {
    const std::string name = kNumeric[i].name;
    for (float value : start.numeric[i]) {
      // Two parameters start at a value other than zero. Comparing bits demands exactly these
      // floats and a positive zero elsewhere.
      const std::uint32_t expected = name == "halfPI" ? kHalfPiBits : name == "PI" ? kPiBits : 0;
      EXPECT_EQ(bits(value), expected) << name;
    }
  }
  for (IDirect3DTexture9* texture : start.textures) EXPECT_EQ(texture, nullptr);
  // The first technique is current without any call to SetTechnique.
  EXPECT_EQ(start.technique, "pack2x2_tech");

  // The same values reach the device at the first pass.
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  // Read while the pass is open, after BeginPass has written the parameters to the device.
  const std::vector<float> registers = deviceRegisters(fx::reg::count);
  for (int r = 0; r < fx::reg::count; ++r) {
    // Covers the whole register file, including registers that belong to no parameter in kNumeric.
    // Those must read zero.
    const std::uint32_t expected = r == fx::reg::halfPI ? kHalfPiBits : r == fx::reg::PI ? kPiBits : 0;
    EXPECT_EQ(bits(registers[r]), expected) << "register " << r;
  }
  EXPECT_EQ(effect->EndPass(), D3D_OK);
  EXPECT_EQ(effect->End(), D3D_OK);
}

TEST_F(ParameterTest, EachNumericParameterOccupiesItsRegisters) {
  // Distinct values everywhere, so that a parameter at a wrong register or
  // two parameters on one register show.
  std::vector<float> expected(fx::reg::count, 0.0f);
  for (std::size_t i = 0; i < std::size(kNumeric); ++i) {
    const NumericParameter& p = kNumeric[i];
    std::vector<float> values(p.elements);
    // Each parameter gets a hundred of its own: texdim 100 to 103, g_aGaussianWeight 800 to 824,
    // PI 1500. No parameter has more than 25 floats, so the ranges cannot meet, and whole numbers
    // this small are exact in a float.
    for (UINT e = 0; e < p.elements; ++e) values[e] = static_cast<float>(100 * (i + 1) + e);
    // Single floats go through SetFloat and the rest through SetFloatArray, so both ways into the
    // registers are covered.
    if (p.elements == 1) {
      ASSERT_EQ(effect->SetFloat(p.name, values[0]), D3D_OK) << p.name;
    } else {
      ASSERT_EQ(effect->SetFloatArray(p.name, values.data(), p.elements), D3D_OK) << p.name;
    }
    // Builds the register file as it should look. Registers that no parameter claims keep their
    // zero, so a stray write shows as well.
    std::copy(values.begin(), values.end(), expected.begin() + p.reg);
  }
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  EXPECT_EQ(deviceRegisters(fx::reg::count), expected);
  EXPECT_EQ(effect->EndPass(), D3D_OK);
  EXPECT_EQ(effect->End(), D3D_OK);
}

TEST_F(ParameterTest, SetFloatArrayWritesTheLeadingFloats) {
  const float four[] = {1, 2, 3, 4};
  const float nine = 9;
  ASSERT_EQ(effect->SetFloatArray("texdim", four, 4), D3D_OK);
  // A shorter write replaces only the floats it names: {1, 2, 3, 4} becomes {9, 2, 3, 4}.
  ASSERT_EQ(effect->SetFloatArray("texdim", &nine, 1), D3D_OK);
  float read[4] = {};
  ASSERT_EQ(effect->GetFloatArray("texdim", read, 4), D3D_OK);
  EXPECT_EQ(std::vector<float>(read, read + 4), (std::vector<float>{9, 2, 3, 4}));

  // A scalar takes an array of one; an array takes all of its floats.
  ASSERT_EQ(effect->SetFloatArray("g_CoefX", &nine, 1), D3D_OK);
  float coef = 0;
  ASSERT_EQ(effect->GetFloat("g_CoefX", &coef), D3D_OK);
  EXPECT_EQ(coef, 9);
  std::vector<float> weights(25, 0.5f);
  EXPECT_EQ(effect->SetFloatArray("g_aGaussianWeight", weights.data(), 25), D3D_OK);
}

TEST_F(ParameterTest, RejectedCallsChangeNothing) {
  Ref<IDirect3DTexture9> texture = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
  // One float more than g_aGaussianWeight holds, so the call that asks for 26 is refused for its
  // count and still points at real memory.
  const float values[26] = {7, 7, 7, 7, 7};
  struct Call {
    const char* what;
    std::function<HRESULT(ID3DXEffect*)> run;
  };
  // The calls capture this plain pointer, while `texture` keeps the object alive for the whole
  // test.
  IDirect3DTexture9* tex = texture.get();
  const Call calls[] = {
      {"SetFloat of an unknown name", [](ID3DXEffect* e) { return e->SetFloat("no_such_parameter", 1); }},
      {"SetFloat without a name", [](ID3DXEffect* e) { return e->SetFloat(nullptr, 1); }},
      {"SetFloat of a float4", [](ID3DXEffect* e) { return e->SetFloat("texdim", 1); }},
      {"SetFloat of a float2", [](ID3DXEffect* e) { return e->SetFloat("motion_stable_pos", 1); }},
      {"SetFloat of an array", [](ID3DXEffect* e) { return e->SetFloat("g_aGaussianWeight", 1); }},
      {"SetFloat of a texture", [](ID3DXEffect* e) { return e->SetFloat("tex0", 1); }},
      {"SetFloat of a sampler", [](ID3DXEffect* e) { return e->SetFloat("texPoint", 1); }},
      {"SetFloat of a name that differs in case", [](ID3DXEffect* e) { return e->SetFloat("pi", 1); }},
      {"SetFloatArray of a texture", [&](ID3DXEffect* e) { return e->SetFloatArray("tex0", values, 1); }},
      {"SetFloatArray of a sampler", [&](ID3DXEffect* e) { return e->SetFloatArray("texImg0", values, 1); }},
      {"SetFloatArray of no floats", [&](ID3DXEffect* e) { return e->SetFloatArray("texdim", values, 0); }},
      {"SetFloatArray of too many floats", [&](ID3DXEffect* e) { return e->SetFloatArray("texdim", values, 5); }},
      {"SetFloatArray of two floats to a float",
       [&](ID3DXEffect* e) { return e->SetFloatArray("offset_range", values, 2); }},
      {"SetFloatArray past an array",
       [&](ID3DXEffect* e) { return e->SetFloatArray("g_aGaussianWeight", values, 26); }},
      {"SetFloatArray from nowhere", [](ID3DXEffect* e) { return e->SetFloatArray("texdim", nullptr, 4); }},
      {"SetFloatArray of an unknown name", [&](ID3DXEffect* e) { return e->SetFloatArray("texdims", values, 4); }},
      {"SetTexture of a float4", [&](ID3DXEffect* e) { return e->SetTexture("texdim", tex); }},
      {"SetTexture of a sampler", [&](ID3DXEffect* e) { return e->SetTexture("texPoint", tex); }},
      {"SetTexture of an unknown name", [&](ID3DXEffect* e) { return e->SetTexture("tex4", tex); }},
      {"SetTexture without a name", [&](ID3DXEffect* e) { return e->SetTexture(nullptr, tex); }},
      {"SetTechnique of an unknown name", [](ID3DXEffect* e) { return e->SetTechnique("full_search2"); }},
      {"SetTechnique of a pass name", [](ID3DXEffect* e) { return e->SetTechnique("P0"); }},
      {"SetTechnique of a program name", [](ID3DXEffect* e) { return e->SetTechnique("full_search/P0"); }},
      {"SetTechnique without a name", [](ID3DXEffect* e) { return e->SetTechnique(nullptr); }},
  };

  // From a state other than the initial one, so that a reset would show.
  const float dims[] = {3, 4, 5, 6};
  ASSERT_EQ(effect->SetFloatArray("texdim", dims, 4), D3D_OK);
  ASSERT_EQ(effect->SetTexture("tex1", tex), D3D_OK);
  ASSERT_EQ(effect->SetTechnique("median_filter"), D3D_OK);
  // Taken once, after the three settings above. Each rejected call is compared with this same
  // state, so a change made by one call would also show in those after it.
  const Snapshot before = snapshot(effect.get());
  // Counted after SetTexture, so the reference the effect holds for tex1 is part of the baseline.
  const sw::test::LiveObjects live = sw::test::liveObjects();
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    // Run against the one effect in turn. None of the calls may leave a trace that helps or
    // hinders the next.
    EXPECT_EQ(call.run(effect.get()), D3DERR_INVALIDCALL);
    EXPECT_EQ(snapshot(effect.get()), before);
    // A refused SetTexture must not keep a reference on the texture it was offered.
    EXPECT_EQ(sw::test::liveObjects(), live);
  }
}

TEST_F(ParameterTest, ReadsCheckNamesTypesAndSizes) {
  float value = 0;
  // Holds five floats although texdim has four, so the read of five is refused for its count and
  // not for lack of room.
  float four[5] = {};
  Ref<IDirect3DTexture9> texture;
  EXPECT_EQ(effect->GetFloat("texdim", &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetFloat("no_such_parameter", &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetFloat("PI", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetFloatArray("texdim", four, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetFloatArray("texdim", four, 5), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetFloatArray("tex0", four, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetTexture("texdim", texture.out()), D3DERR_INVALIDCALL);
  // The name and type are right here, and the missing place for the result is the only thing
  // wrong.
  EXPECT_EQ(effect->GetTexture("tex0", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->GetCurrentTechnique(nullptr), D3DERR_INVALIDCALL);
}

TEST_F(ParameterTest, PersistAcrossPassesTechniquesAndSequences) {
  Ref<IDirect3DTexture9> texture = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
  const float dims[] = {128, 90, 1.0f / 128, 1.0f / 90};
  ASSERT_EQ(effect->SetFloatArray("rangedim", dims, 4), D3D_OK);
  ASSERT_EQ(effect->SetFloat("gFlatDilation", 0.25f), D3D_OK);
  ASSERT_EQ(effect->SetTexture("tex0", texture.get()), D3D_OK);
  // Taken before any sequence begins, as the state that must survive all of them.
  const Snapshot set = snapshot(effect.get());

  // One sequence of one technique, then another technique in a later one.
  ASSERT_EQ(effect->SetTechnique("full_search"), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  // Runs three of the technique's five passes: a sequence may end before its last pass.
  for (UINT pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(effect->BeginPass(pass), D3D_OK);
    ASSERT_EQ(effect->EndPass(), D3D_OK);
  }
  ASSERT_EQ(effect->End(), D3D_OK);
  ASSERT_EQ(effect->SetTechnique("crop_screen_tech"), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  // Begins directly with the third pass, so the parameters must arrive without the earlier passes
  // having run in this sequence.
  ASSERT_EQ(effect->BeginPass(2), D3D_OK);

  const std::vector<float> registers = deviceRegisters(fx::reg::count);
  EXPECT_EQ(std::vector<float>(registers.begin() + fx::reg::rangedim, registers.begin() + fx::reg::rangedim + 4),
            std::vector<float>(dims, dims + 4));
  EXPECT_EQ(registers[fx::reg::gFlatDilation], 0.25f);
  // The texture was set as tex0 and appears on the stage of texImg0, so the sampler leads to the
  // texture parameter it reads.
  EXPECT_EQ(stageTexture(fx::sampler::texImg0), texture.get());
  ASSERT_EQ(effect->EndPass(), D3D_OK);
  ASSERT_EQ(effect->End(), D3D_OK);

  Snapshot after = snapshot(effect.get());
  EXPECT_EQ(after.technique, "crop_screen_tech");
  // The technique is the one intended difference. Evening it out lets a single comparison cover
  // all the rest.
  after.technique = set.technique;
  EXPECT_EQ(after, set);
}

TEST_F(ParameterTest, TextureReferencesFollowTheParameters) {
  Ref<IDirect3DTexture9> first = makeTexture(device.get(), 2, 2, D3DFMT_A8R8G8B8);
  Ref<IDirect3DTexture9> second = makeTexture(device.get(), 2, 2, D3DFMT_A16B16G16R16F);
  // Both textures exist by now, so from here on the difference counts what the effect takes and
  // whatever the test itself takes or drops.
  const long base = sw::test::liveObjects().references;
  auto held = [base] { return sw::test::liveObjects().references - base; };

  ASSERT_EQ(effect->SetTexture("tex0", first.get()), D3D_OK);
  EXPECT_EQ(held(), 1);
  ASSERT_EQ(effect->SetTexture("tex0", first.get()), D3D_OK); // the same again holds it once
  EXPECT_EQ(held(), 1);
  // References are held for each parameter, not for each texture: `first` is now held twice, by
  // tex0 and by tex1.
  ASSERT_EQ(effect->SetTexture("tex1", first.get()), D3D_OK);
  EXPECT_EQ(held(), 2);
  ASSERT_EQ(effect->SetTexture("tex0", second.get()), D3D_OK); // replacing lets go of the old one
  EXPECT_EQ(held(), 2);
  {
    // The inner block ends the life of this reference, and the count returns to 2 before the next
    // step.
    Ref<IDirect3DTexture9> read;
    ASSERT_EQ(effect->GetTexture("tex0", read.out()), D3D_OK);
    EXPECT_EQ(read.get(), second.get());
    EXPECT_EQ(held(), 3); // GetTexture hands out a reference of its own
  }
  // Setting null empties the parameter and drops its reference. What remains is the one on
  // `second`, held by tex0.
  ASSERT_EQ(effect->SetTexture("tex1", nullptr), D3D_OK);
  EXPECT_EQ(held(), 1);

  // A texture only the effect holds lives until the effect goes.
  const long objects = sw::test::liveObjects().objects;
  // Drops the test's own reference, which takes the count from 1 to 0. The object stays, because
  // tex0 still holds it.
  second.reset();
  EXPECT_EQ(sw::test::liveObjects().objects, objects);
  // Three more references go: the one on `second`, the effect's own and the one on the device.
  // That takes the count from 0 to -3.
  effect.reset();
  EXPECT_EQ(sw::test::liveObjects().objects, objects - 2); // the effect and `second`
  // Gone since `base`: the test's reference on `second`, the effect's own
  // reference and its reference on the device.
  EXPECT_EQ(held(), -3);
}

TEST(HalfFloats, WidenToTheFloatsTheyStandFor) {
  // Covers both zeros, normal values, the largest finite half, both ends of the small range and
  // both infinities. For example, 0xC000 has the sign set and exponent 16 - 15 = 1, which gives
  // -2.
  const D3DXFLOAT16 halves[] = {0x0000, 0x8000, 0x3C00, 0xC000, 0x3555, 0x7BFF, 0x0001, 0x0400, 0x7C00, 0xFC00};
  const float expected[] = {
      0.0f, -0.0f, 1.0f, -2.0f,
      0x1.554p-2f,  // 0x3555: exponent 13 - 15 = -2, mantissa 0x155 / 1024
      65504.0f,     // the largest finite half
      0x1p-24f,     // the smallest subnormal half
      0x1p-14f,     // the smallest normal half
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
  };
  float out[std::size(halves)] = {};
  // The call returns the output pointer it was given.
  EXPECT_EQ(D3DXFloat16To32Array(out, halves, std::size(halves)), out);
  // Compared as bits because -0.0 would otherwise pass for 0.0.
  for (std::size_t i = 0; i < std::size(halves); ++i) EXPECT_EQ(bits(out[i]), bits(expected[i])) << "half " << i;

  float untouched = 5;
  EXPECT_EQ(D3DXFloat16To32Array(&untouched, halves, 0), &untouched);
  EXPECT_EQ(untouched, 5);
  // Without a place for the result, the call returns null even though a half is waiting.
  EXPECT_EQ(D3DXFloat16To32Array(nullptr, halves, 1), nullptr);
}

TEST(VertexStages, CommonAddsHalfATexelOfTexdimAndPlainPassesThrough) {
  const sw::VertexProgram* common = sw::findVertexProgram("common");
  const sw::VertexProgram* plain = sw::findVertexProgram("plain");
  ASSERT_NE(common, nullptr);
  ASSERT_NE(plain, nullptr);
  float constants[fx::reg::count] = {};
  // Width, height and their reciprocals, the layout the common program expects. It takes its
  // offsets from the last two.
  constants[fx::reg::texdim + 0] = 1920;
  constants[fx::reg::texdim + 1] = 1080;
  constants[fx::reg::texdim + 2] = 1.0f / 1920;
  constants[fx::reg::texdim + 3] = 1.0f / 1080;
  // Position x, y, z and then u, v, the same layout as the quad's vertices.
  const float input[] = {-1, 1, 0.5f, 0.25f, 0.75f};

  sw::Vertex out;
  common->run(constants, input, out);
  EXPECT_EQ(out.x, -1);
  EXPECT_EQ(out.y, 1);
  EXPECT_EQ(out.z, 0.5);
  EXPECT_EQ(out.w, 1);
  // Halving a float is exact: the offsets are the floats 1/1920 and 1/1080, halved.
  EXPECT_EQ(out.u, 0.25 + 0.5 * static_cast<double>(1.0f / 1920));
  // The expected value starts from the float 1/1080, because the same quotient computed in double
  // differs in its last digits. The result is about 0.750463.
  EXPECT_EQ(out.v, 0.75 + 0.5 * static_cast<double>(1.0f / 1080));

  // `out` still holds the shifted coordinates, about 0.25026 for u, so the plain values below can
  // only come from this run.
  plain->run(constants, input, out);
  EXPECT_EQ(out.u, 0.25);
  EXPECT_EQ(out.v, 0.75);
  EXPECT_EQ(out.x, -1);
}

} // namespace
} // namespace test
