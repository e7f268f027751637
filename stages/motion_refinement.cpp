#include "stages/motion_refinement.h"

#include "stages/pass_protocol.h"

// One vector per block from the coarse search result, judged on the packed
// images. `rtdim` describes the search result the pass reads, not its target.
HRESULT refineMotionField(StereoConv& converter) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;

  IDirect3DSurface9* target = bindRenderTarget(device, 0, converter.motionFieldTex);
  setTexdim(effect, converter.prevPackedTex);
  setRtdim(effect, converter.searchStage5Tex);

  HRESULT result = effect->SetTexture("tex0", converter.prevPackedTex);
  result |= effect->SetTexture("tex1", converter.curPackedTex);
  result |= effect->SetTexture("tex2", converter.searchStage5Tex);
  result |= effect->SetTechnique("refine_mf");
  UINT passes = 0;
  result |= effect->Begin(&passes, 0);
  result |= effect->BeginPass(0);
  result |= drawQuad(device);
  result |= effect->EndPass();
  result |= effect->End();

  if (target != nullptr) target->Release();
  return result;
}
