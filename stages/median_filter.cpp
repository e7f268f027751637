#include "stages/median_filter.h"

#include "stages/pass_protocol.h"

// Four three-tap medians of the motion field (horizontal, vertical, falling
// and rising diagonal), ping-ponged through the two scratch textures back
// into the field. One Begin serves the four passes; each pass's target and
// source are bound before its BeginPass.
HRESULT filterMotionField(StereoConv& converter) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;
  struct Pass {
    IDirect3DTexture9* source;
    IDirect3DTexture9* target;
  };
  const Pass passes[4] = {
      {converter.motionFieldTex, converter.medianTexA},
      {converter.medianTexA, converter.medianTexB},
      {converter.medianTexB, converter.medianTexA},
      {converter.medianTexA, converter.motionFieldTex},
  };

  setTexdim(effect, converter.motionFieldTex);
  setRtdim(effect, converter.motionFieldTex);
  HRESULT result = effect->SetTechnique("median_filter");
  UINT passCount = 0;
  result |= effect->Begin(&passCount, 0);
  for (UINT pass = 0; pass < 4; ++pass) {
    IDirect3DSurface9* target = bindRenderTarget(device, 0, passes[pass].target);
    result |= effect->SetTexture("tex0", passes[pass].source);
    result |= effect->BeginPass(pass);
    result |= drawQuad(device);
    result |= effect->EndPass();
    if (target != nullptr) target->Release();
  }
  result |= effect->End();
  return result;
}
