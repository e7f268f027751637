#include "stages/block_search.h"

#include "stages/pass_protocol.h"

// Block-matching search: the sixteen costs of every block and candidate row
// into the four search targets at once.
HRESULT searchBlocks(StereoConv& converter) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;

  IDirect3DSurface9* targets[4];
  for (DWORD t = 0; t < 4; ++t) targets[t] = bindRenderTarget(device, t, converter.searchStage0Tex[t]);
  setTexdim(effect, converter.prevPackedTex);
  // Band height 16 (one row per vertical candidate) and its reciprocal.
  const float rangedim[4] = {1.0f, 16.0f, 1.0f, 0.0625f};
  effect->SetFloatArray("rangedim", rangedim, 4);
  effect->SetTexture("tex0", converter.prevPackedTex);
  effect->SetTexture("tex1", converter.curPackedTex);

  effect->SetTechnique("full_search");
  UINT passes = 0;
  effect->Begin(&passes, 0);
  effect->BeginPass(0);
  drawQuad(device);
  effect->EndPass();
  const HRESULT result = effect->End();

  // Target 0 cannot be unbound; it stays on searchStage0Tex[0].
  for (DWORD t = 1; t < 4; ++t) device->SetRenderTarget(t, nullptr);
  for (IDirect3DSurface9* surface : targets)
    if (surface != nullptr) surface->Release();
  return result;
}
