// What every stage does around its passes: the size parameters from a
// texture's level 0 and the render-target binding.
#include <gtest/gtest.h>

#include "stages/pass_protocol.h"
#include "tests/converter/converter_helpers.h"
#include "tests/support/textures.h"

namespace {

// Runs the helpers that stages use around a pass against a converter whose effect and textures
// already exist. The size setters copy a texture's level 0 dimensions into effect parameters, and
// bindRenderTarget attaches level 0 to a target index. The surface it returns carries a reference
// that the caller must release, whether or not the binding succeeded.
struct PassProtocol : testing::Test {
  void SetUp() override { ASSERT_TRUE(converter.initResources(8, 4, 8, 4)); }
  StereoConv converter{0, 0, 100};
};

TEST_F(PassProtocol, SizeParametersAreTheLevelSizeAndItsReciprocals) {
  struct Case {
    int width;
    int height;
  };
  // 7 x 3 gives reciprocals that a float has to round, and 1 x 1 gives four equal values of 1.
  for (const Case& c : {Case{1920, 1080}, Case{7, 3}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    test::Ref<IDirect3DTexture9> texture = test::makeTexture(converter.device, c.width, c.height, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(setTexdim(converter.effect, texture.get()));
    ASSERT_TRUE(setRtdim(converter.effect, texture.get()));
    // The reciprocals are float quotients: 1/7 is 0.142857149f, not a
    // rounded double.
    const float expected[4] = {static_cast<float>(c.width), static_cast<float>(c.height),
                               1.0f / static_cast<float>(c.width), 1.0f / static_cast<float>(c.height)};
    // Both setters were given the same texture, so both parameters must hold the same four values.
    for (const char* name : {"texdim", "rtdim"}) {
      float values[4] = {};
      converter.effect->GetFloatArray(name, values, 4);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], expected[i]) << name << "[" << i << "]";
    }
  }
}

TEST_F(PassProtocol, BindRenderTargetBindsLevel0AndHandsOverItsReference) {
  // Starts as a failure, so the D3D_OK below must have been written by the call.
  HRESULT result = E_FAIL;
  IDirect3DSurface9* surface = bindRenderTarget(converter.device, 0, converter.medianTexA, &result);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(result, D3D_OK);
  test::Ref<IDirect3DSurface9> bound;
  converter.device->GetRenderTarget(0, bound.out());
  test::Ref<IDirect3DSurface9> level;
  converter.medianTexA->GetSurfaceLevel(0, level.out());
  D3DSURFACE_DESC boundDesc{};
  bound->GetDesc(&boundDesc);
  // Comparing pointers shows that the target is this very level, not another surface of equal
  // size.
  EXPECT_EQ(bound.get(), surface);
  EXPECT_EQ(level.get(), surface);
  EXPECT_EQ(boundDesc.Width, 32u);
  surface->Release();

  // A refused binding still hands back the surface, for the caller to release.
  sw::test::failNthCall(sw::test::Op::SetRenderTarget, 1);
  // result still holds D3D_OK from the first binding, so a failure seen below was stored by this
  // call.
  surface = bindRenderTarget(converter.device, 1, converter.medianTexB, &result);
  sw::test::clearFaults();
  EXPECT_TRUE(FAILED(result));
  ASSERT_NE(surface, nullptr);
  surface->Release();
}

} // namespace
