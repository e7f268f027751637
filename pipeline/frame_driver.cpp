#include "pipeline/frame_driver.h"

#include <utility>

#include "pipeline/frame_image.h"
#include "stages/block_search.h"
#include "stages/composition.h"
#include "stages/input_preparation.h"
#include "stages/median_filter.h"
#include "stages/motion_refinement.h"
#include "stages/pass_protocol.h"
#include "stages/rejection_marking.h"
#include "stages/search_reduction.h"
#include "stages/view_synthesis.h"

namespace {

constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr UINT kQuadStride = 20;

bool composes(int outputMode) { return outputMode == 0 || outputMode == 2 || outputMode == 4 || outputMode == 8; }

} // namespace

int applyFrame(StereoConv& converter, const void* input, void* const* output) {
  // Nothing is read or written through a missing image.
  if (input == nullptr || output == nullptr || *output == nullptr) return 0;
  const FrameImage inputImage(input);
  const FrameImage outputImage(*output);

  if (!converter.ready || inputImage.width() != converter.inWidth || inputImage.height() != converter.inHeight ||
      outputImage.width() != converter.outWidth || outputImage.height() != converter.outHeight) {
    converter.releaseResources();
    if (!converter.initResources(inputImage.width(), inputImage.height(), outputImage.width(),
                                 outputImage.height()))
      return 0;
  }

  IDirect3DDevice9* device = converter.device;
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &converter.savedAlphaBlend);
  device->GetRenderState(D3DRS_ALPHATESTENABLE, &converter.savedAlphaTest);
  // The passes store every channel, but for the views that feed only some.
  DWORD savedColorWrite = kEveryChannel;
  device->GetRenderState(D3DRS_COLORWRITEENABLE, &savedColorWrite);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, kEveryChannel);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);

  if (SUCCEEDED(device->BeginScene())) {
    // Every pass of the frame draws this quad with this stream setup.
    device->SetFVF(kQuadFvf);
    device->SetStreamSource(0, converter.fullScreenQuad, 0, kQuadStride);
    prepareInput(converter, inputImage);
    converter.renderFrame();
    if (composes(converter.outputMode)) converter.readbackOutput(output);
    device->EndScene();
  }

  device->SetRenderState(D3DRS_ALPHABLENDENABLE, converter.savedAlphaBlend);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, converter.savedAlphaTest);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, savedColorWrite);
  return 1;
}

void StereoConv::renderFrame() {
  IDirect3DSurface9* savedTarget = nullptr;
  if (FAILED(device->GetRenderTarget(0, &savedTarget))) savedTarget = nullptr;
  DWORD savedFvf = 0;
  if (FAILED(device->GetFVF(&savedFvf))) savedFvf = 0;

  updateGeometry();
  updateStability();
  effect->SetFloat("gFlatDilation", outputDilation(flatDilation));

  runMotionAnalysis();

  // A red/cyan picture shows only the red of view A and the green and blue
  // of view B; the synthesis stores just those, so both go into one texture,
  // which the composition then reads once.
  IDirect3DTexture9* viewBSource = sameFrameViews ? curFrameTex : prevFrameTex;
  synthesizeViews(*this, viewBSource, curFrameTex, viewTexA, redCyanOutput() ? viewTexA : viewTexB);

  switch (outputMode) {
    case 0:
    case 2:
      composeRedCyan(*this, viewTexA, viewTexA);
      break;
    case 4:
      composeSideBySide(*this, viewTexA, viewTexB);
      break;
    case 8:
      composeSideBySide(*this, viewTexB, viewTexA);
      break;
    default:
      break; // analysed and synthesised, nothing composed
  }

  // This frame becomes the next one's previous frame; nothing is copied.
  std::swap(prevFrameTex, curFrameTex);
  std::swap(prevAnalysisTex, curAnalysisTex);
  std::swap(prevPackedTex, curPackedTex);

  device->SetFVF(savedFvf);
  if (savedTarget != nullptr) {
    device->SetRenderTarget(0, savedTarget);
    savedTarget->Release();
  }
}

HRESULT StereoConv::runMotionAnalysis() {
  // Every step runs in every frame, whatever an earlier one returned; the
  // codes are gathered for the caller and nothing acts on them.
  HRESULT result = searchBlocks(*this);
  result |= sumCells(*this);
  result |= smoothCells(*this);
  result |= chooseHorizontal(*this);
  result |= reduceRows(*this, searchStage3Tex, searchStage4Tex);
  result |= reduceRows(*this, searchStage4Tex, searchStage5Tex);
  result |= refineMotionField(*this);
  result |= filterMotionField(*this);
  result |= markRejections(*this);
  result |= updateMotionStatistics();
  return result;
}
