#include "stages/rejection_marking.h"

#include "stages/pass_protocol.h"

// Judges every vector of the filtered field into the rejection map: only
// End's result is reported.
HRESULT markRejections(StereoConv& converter) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;

  IDirect3DSurface9* target = bindRenderTarget(device, 0, converter.rejectionTex);
  setTexdim(effect, converter.motionFieldTex);
  effect->SetTexture("tex0", converter.motionFieldTex);
  effect->SetTechnique("mark_rejection");
  UINT passes = 0;
  effect->Begin(&passes, 0);
  effect->BeginPass(0);
  drawQuad(device);
  effect->EndPass();
  const HRESULT result = effect->End();

  if (target != nullptr) target->Release();
  return result;
}
