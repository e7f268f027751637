#include "stages/composition.h"

#include "stages/pass_protocol.h"

namespace {

// `first` in tex0, `second` in tex1, one pass of `technique` into
// composedTex. A failing Begin leaves at once; a failing BeginPass skips the
// draw and EndPass. Either way composedTex keeps the last composition.
void compose(StereoConv& converter, const char* technique, IDirect3DTexture9* first, IDirect3DTexture9* second) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;
  setRtdim(effect, converter.composedTex);
  effect->SetTexture("tex0", first);
  effect->SetTexture("tex1", second);
  effect->SetTechnique(technique);
  IDirect3DSurface9* surface = bindRenderTarget(device, 0, converter.composedTex);
  UINT passes = 0;
  if (SUCCEEDED(effect->Begin(&passes, 0))) {
    if (SUCCEEDED(effect->BeginPass(0))) {
      drawQuad(device);
      effect->EndPass();
    }
    effect->End();
  }
  if (surface != nullptr) surface->Release();
}

} // namespace

void composeRedCyan(StereoConv& converter, IDirect3DTexture9* first, IDirect3DTexture9* second) {
  compose(converter, "syn_red_cyan_for_kos_tech", first, second);
}

void composeSideBySide(StereoConv& converter, IDirect3DTexture9* first, IDirect3DTexture9* second) {
  compose(converter, "syn_sxs_for_kos_tech", first, second);
}
