#include "stages/view_synthesis.h"

#include "stages/pass_protocol.h"

namespace {

// Below this strength the previous frame feeds no view and the dilation
// shrinks with the strength.
constexpr float kLowStrength = 0.06f;

enum class TargetBinding { BeforeBegin, AfterBeginPass };

// One step of the synthesis: `tex0` = source, one pass of `technique` into
// `target`. A failing Begin skips the step; a failing BeginPass skips the
// draw and EndPass but not End. A skipped draw leaves the target as it was.
void runStep(StereoConv& converter, IDirect3DTexture9* source, const char* technique, UINT pass,
             IDirect3DTexture9* target, TargetBinding binding) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;
  IDirect3DSurface9* surface = nullptr;
  effect->SetTexture("tex0", source);
  effect->SetTechnique(technique);
  if (binding == TargetBinding::BeforeBegin) surface = bindRenderTarget(device, 0, target);
  UINT passes = 0;
  if (SUCCEEDED(effect->Begin(&passes, 0))) {
    if (SUCCEEDED(effect->BeginPass(pass))) {
      if (binding == TargetBinding::AfterBeginPass) surface = bindRenderTarget(device, 0, target);
      drawQuad(device);
      effect->EndPass();
    }
    effect->End();
  }
  if (surface != nullptr) surface->Release();
}

} // namespace

void synthesizeViews(StereoConv& converter, IDirect3DTexture9* viewBSource, IDirect3DTexture9* currentFrame,
                     IDirect3DTexture9* viewA, IDirect3DTexture9* viewB) {
  // All four targets have the output size.
  setRtdim(converter.effect, viewA);

  // At low strength both views come from the current frame, and the
  // dilation shrinks with the strength.
  IDirect3DTexture9* plainSource = viewBSource;
  if (converter.strength < kLowStrength) {
    converter.flatDilation = converter.flatDilation * converter.strength;
    converter.effect->SetFloat("gFlatDilation", converter.outputDilation(converter.flatDilation));
    plainSource = converter.curFrameTex;
  }

  // A red/cyan picture shows only the red of view A and the green and blue
  // of view B, so the passes that make each view work out only those. The
  // plain view stays whole: at equal sizes it costs no work at all.
  IDirect3DDevice9* device = converter.device;
  const bool redCyan = converter.redCyanOutput();
  const auto storeChannels = [&](DWORD channels) {
    if (redCyan) device->SetRenderState(D3DRS_COLORWRITEENABLE, channels);
  };
  IDirect3DTexture9* scratch = converter.synthScratchTex;
  runStep(converter, plainSource, "stereo_dualview_synthesis", 0, scratch, TargetBinding::AfterBeginPass);
  storeChannels(D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
  runStep(converter, scratch, "crop_screen_tech", 1, viewB, TargetBinding::BeforeBegin);
  storeChannels(D3DCOLORWRITEENABLE_RED);
  runStep(converter, currentFrame, "stereo_dualview_synthesis", 1, scratch, TargetBinding::AfterBeginPass);
  runStep(converter, scratch, "crop_screen_tech", 2, viewA, TargetBinding::BeforeBegin);
  storeChannels(kEveryChannel);
}
