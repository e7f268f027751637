#include "stages/input_preparation.h"

#include "stages/pass_protocol.h"

namespace {

// The success of every SetTechnique, SetTexture, BeginPass, DrawPrimitive
// and EndPass call of one frame's preparation.
class CallResults {
 public:
  void add(HRESULT result) { ok_ = ok_ && result == D3D_OK; }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

void release(IDirect3DSurface9* surface) {
  if (surface != nullptr) surface->Release();
}

// One pass of the technique begun last, into `target`: BeginPass, draw,
// EndPass, made whatever BeginPass returned.
void runPass(IDirect3DDevice9* device, ID3DXEffect* effect, UINT pass, IDirect3DTexture9* target,
             CallResults& results) {
  IDirect3DSurface9* surface = bindRenderTarget(device, 0, target);
  results.add(effect->BeginPass(pass));
  results.add(drawQuad(device));
  results.add(effect->EndPass());
  release(surface);
}

} // namespace

bool prepareInput(StereoConv& converter, const FrameImage& image) {
  // The first frame after a build is also the previous frame, so that its
  // motion analysis compares it with itself.
  if (converter.firstFrame) {
    prepareFrame(converter, image, converter.prevFrameTex, converter.prevAnalysisTex, converter.prevPackedTex);
    converter.firstFrame = false;
  }
  prepareFrame(converter, image, converter.curFrameTex, converter.curAnalysisTex, converter.curPackedTex);
  return true;
}

bool prepareFrame(StereoConv& converter, const FrameImage& image, IDirect3DTexture9* frame,
                  IDirect3DTexture9* analysis, IDirect3DTexture9* packed) {
  IDirect3DDevice9* device = converter.device;
  ID3DXEffect* effect = converter.effect;
  CallResults results;
  UINT passes = 0;

  converter.uploadFrame(image);

  // The horizontal pass into inputScratchTex (output size), then the
  // vertical one into the frame texture; both run with `texdim` of the
  // upload. If the technique cannot begin, the frame texture keeps what it
  // held and the analysis below reads that.
  results.add(effect->SetTechnique("input_texture_tech"));
  results.add(effect->SetTexture("tex0", converter.uploadTex));
  setTexdim(effect, converter.uploadTex);
  if (SUCCEEDED(effect->Begin(&passes, 0))) {
    runPass(device, effect, 1, converter.inputScratchTex, results);
    results.add(effect->SetTexture("tex0", converter.inputScratchTex));
    runPass(device, effect, 2, frame, results);
    effect->End();
  }

  // The analysis image, with `texdim` from its own target.
  IDirect3DSurface9* analysisSurface = bindRenderTarget(device, 0, analysis);
  setTexdim(effect, analysis);
  results.add(effect->SetTechnique("downscale_tex_tech"));
  results.add(effect->SetTexture("tex0", frame));
  if (SUCCEEDED(effect->Begin(&passes, 0))) {
    results.add(effect->BeginPass(0));
    results.add(drawQuad(device));
    results.add(effect->EndPass());
    effect->End();
  }
  release(analysisSurface);

  // The packed image; it stays bound as render target 0.
  IDirect3DSurface9* packedSurface = bindRenderTarget(device, 0, packed);
  setTexdim(effect, analysis);
  results.add(effect->SetTexture("tex0", analysis));
  results.add(effect->SetTechnique("pack2x2_tech"));
  if (FAILED(effect->Begin(&passes, 0))) {
    release(packedSurface);
    return results.ok();
  }
  results.add(effect->BeginPass(0));
  results.add(drawQuad(device));
  results.add(effect->EndPass());
  effect->End();
  release(packedSurface);
  return results.ok();
}
