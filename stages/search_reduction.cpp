#include "stages/search_reduction.h"

#include "stages/pass_protocol.h"

namespace {

// One draw of `full_search` pass `pass` into `targets` (one or four, bound
// as targets 0 up), with `texdim` from sources[0] and the sources bound to
// tex0 up. Returns End's result.
template <int targetCount, int sourceCount>
HRESULT runSearchPass(StereoConv& converter, UINT pass, IDirect3DTexture9* const (&targets)[targetCount],
                      IDirect3DTexture9* const (&sources)[sourceCount]) {
  static constexpr D3DXHANDLE inputs[4] = {"tex0", "tex1", "tex2", "tex3"};
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;

  IDirect3DSurface9* surfaces[targetCount];
  for (int t = 0; t < targetCount; ++t) surfaces[t] = bindRenderTarget(device, t, targets[t]);
  setTexdim(effect, sources[0]);
  for (int s = 0; s < sourceCount; ++s) effect->SetTexture(inputs[s], sources[s]);

  effect->SetTechnique("full_search");
  UINT passes = 0;
  effect->Begin(&passes, 0);
  effect->BeginPass(pass);
  drawQuad(device);
  effect->EndPass();
  const HRESULT result = effect->End();

  for (int t = 1; t < targetCount; ++t) device->SetRenderTarget(t, nullptr);
  for (IDirect3DSurface9* surface : surfaces)
    if (surface != nullptr) surface->Release();
  return result;
}

} // namespace

// Cell costs: the four blocks of each coarse cell added, candidate by candidate.
HRESULT sumCells(StereoConv& converter) {
  return runSearchPass(converter, 1, converter.searchStage1Tex, converter.searchStage0Tex);
}

// Smoothed costs: each cell plus its four edge neighbours.
HRESULT smoothCells(StereoConv& converter) {
  return runSearchPass(converter, 2, converter.searchStage2Tex, converter.searchStage1Tex);
}

// One horizontal candidate per cell and vertical candidate.
HRESULT chooseHorizontal(StereoConv& converter) {
  IDirect3DTexture9* const targets[1] = {converter.searchStage3Tex};
  return runSearchPass(converter, 3, targets, converter.searchStage2Tex);
}

// The lowest score of every four rows of `source`.
HRESULT reduceRows(StereoConv& converter, IDirect3DTexture9* source, IDirect3DTexture9* target) {
  IDirect3DTexture9* const targets[1] = {target};
  IDirect3DTexture9* const sources[1] = {source};
  return runSearchPass(converter, 4, targets, sources);
}
