/*
 * Builds and frees the Direct3D 9 objects that a conversion at given input and output sizes needs.
 * initResources drops the old set, records the sizes, then makes the textures, the effect and the
 * quad in turn, stopping at the first of these steps that fails. The pieces share the object's
 * members: the sizes must be stored before the textures are made, and the effect must exist before
 * its parameters are set. A failed step leaves whatever was already made in the members, where
 * releaseResources finds it.
 */
#include <cstring>
#include <new>

#include "converter/StereoConv.h"
#include "effect/effect_blob.h"

namespace {

// The analysis size is fixed whatever the input size, so the block and cell counts derived from it
// are the same for every stream.
constexpr int kAnalysisWidth = 128;
constexpr int kAnalysisHeight = 90;

// The full-screen quad: x, y, z, u, v per vertex, drawn as one strip.
constexpr UINT kQuadBufferBytes = 4096;
// Three position floats and two texture coordinates, 4 bytes each, matching D3DFVF_XYZ |
// D3DFVF_TEX1.
constexpr UINT kQuadVertexBytes = 20;
constexpr float kQuadVertices[4][5] = {
    {-1.0f, 1.0f, 0.5f, 0.0f, 0.0f},
    {1.0f, 1.0f, 0.5f, 1.0f, 0.0f},
    {-1.0f, -1.0f, 0.5f, 0.0f, 1.0f},
    {1.0f, -1.0f, 0.5f, 1.0f, 1.0f},
};
static_assert(sizeof kQuadVertices == 4 * kQuadVertexBytes);

enum class Kind { RenderTarget, Staging };

// Makes a texture with a single mip level. Direct3D 9 accepts render targets only in the default
// pool; staging textures live in system memory, where the CPU can lock them.
HRESULT createTexture(IDirect3DDevice9* device, int width, int height, D3DFORMAT format, Kind kind,
                      IDirect3DTexture9** texture) {
  const DWORD usage = kind == Kind::RenderTarget ? D3DUSAGE_RENDERTARGET : D3DUSAGE_DYNAMIC;
  const D3DPOOL pool = kind == Kind::RenderTarget ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM;
  // A negative size becomes a huge unsigned one, which the device rejects.
  return device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, usage, format, pool,
                               texture, nullptr);
}

// Takes the pointer by reference so that the member itself becomes null and a second release does
// nothing.
template <typename Object>
void releaseMember(Object*& member) {
  if (member != nullptr) {
    member->Release();
    member = nullptr;
  }
}

} // namespace

// Returns true only when the whole set exists. After a failed step ready stays false, and the
// partial set is kept until the next call or releaseResources.
bool StereoConv::initResources(int inputWidth, int inputHeight, int outputWidth, int outputHeight) {
  if (device == nullptr) return false;
  // A set still held would be lost to the new one; callers normally release
  // first, which makes this a no-op.
  releaseResources();

  inWidth = inputWidth;
  inHeight = inputHeight;
  outWidth = outputWidth;
  outHeight = outputHeight;
  analysisWidth = kAnalysisWidth;
  analysisHeight = kAnalysisHeight;
  // A zero height cannot make textures, so its aspect is never used; 0
  // keeps the division defined.
  inAspect = inHeight != 0 ? static_cast<float>(inWidth) / static_cast<float>(inHeight) : 0.0f;

  // The textures about to be made hold no frame yet: the next frame fills
  // the previous set too.
  ready = false;
  firstFrame = true;

  if (!createTextures()) return false;
  if (!createEffect()) return false;
  if (!createQuad()) return false;

  // Parameter values live in the effect object, which is new on each call, so they have to be set
  // again here.
  effect->SetFloat("g_fMotionThreshold", 4.0f);
  effect->SetFloat("g_fSSDThreshold", 2000.0f);
  effect->SetFloat("deform_factor", 0.0f);
  effect->SetFloat("g_CoefX", coefX);
  effect->SetFloat("g_CoefY", coefY);
  updateGeometry();

  ready = true;
  return true;
}

bool StereoConv::createTextures() {
  constexpr D3DFORMAT frame = D3DFMT_A8R8G8B8;
  constexpr D3DFORMAT analysis = D3DFMT_A16B16G16R16F;
  constexpr Kind target = Kind::RenderTarget;
  constexpr Kind staging = Kind::Staging;
  const int aw = analysisWidth;
  const int ah = analysisHeight;
  // Both counts round up so that a partial block or cell at the edge is covered: 128 x 90 gives 32
  // x 23 blocks of 4 and 16 x 12 cells of 8.
  const int blockColumns = (aw + 3) / 4;
  const int blockRows = (ah + 3) / 4;
  const int cellColumns = (aw + 7) / 8;
  const int cellRows = (ah + 7) / 8;
  // With a nonzero fieldMode the upload textures have half the rows, rounded down: 1080 becomes
  // 540 and 481 becomes 240.
  const int uploadHeight = fieldMode != 0 ? inHeight / 2 : inHeight;

  // Every creation is attempted, so the result is the OR of all of them.
  HRESULT result = D3D_OK;
  auto make = [&](int width, int height, D3DFORMAT format, Kind kind, IDirect3DTexture9** texture) {
    // D3D_OK is zero, so one failing code leaves bits set that later successes cannot clear.
    result |= createTexture(device, width, height, format, kind, texture);
  };
  make(inWidth, inHeight, frame, target, &prevFrameTex);
  make(inWidth, inHeight, frame, target, &curFrameTex);
  make(outWidth, outHeight, frame, target, &viewTexA);
  make(outWidth, outHeight, frame, target, &viewTexB);
  make(outWidth, outHeight, frame, target, &composedTex);
  make(outWidth, outHeight, frame, target, &inputScratchTex);
  make(outWidth, outHeight, frame, target, &synthScratchTex);
  // Sixteen rows per cell row, one for each vertical candidate. The next two stages divide the
  // rows by four each time: 192, 48, then 12.
  make(cellColumns, cellRows * 16, analysis, target, &searchStage3Tex);
  make(cellColumns, cellRows * 4, analysis, target, &searchStage4Tex);
  make(cellColumns, cellRows, analysis, target, &searchStage5Tex);
  make(blockColumns, blockRows, analysis, target, &motionFieldTex);
  make(blockColumns, blockRows, analysis, target, &rejectionTex);
  make(blockColumns, blockRows, analysis, staging, &statsReadbackTex);
  for (int i = 0; i < 4; ++i) {
    // Sixteen rows per block row here, so 23 block rows make a texture 368 rows high.
    make(blockColumns, blockRows * 16, analysis, target, &searchStage0Tex[i]);
    make(cellColumns, cellRows * 16, analysis, target, &searchStage1Tex[i]);
    make(cellColumns, cellRows * 16, analysis, target, &searchStage2Tex[i]);
  }
  make(blockColumns, blockRows, analysis, target, &medianTexA);
  make(blockColumns, blockRows, analysis, target, &medianTexB);
  make(aw, ah, analysis, target, &prevAnalysisTex);
  make(aw, ah, analysis, target, &curAnalysisTex);
  // Half the analysis size, rounded up: 64 x 45.
  make((aw + 1) / 2, (ah + 1) / 2, analysis, target, &prevPackedTex);
  make((aw + 1) / 2, (ah + 1) / 2, analysis, target, &curPackedTex);
  make(inWidth, uploadHeight, frame, staging, &uploadStaging);
  make(inWidth, uploadHeight, frame, target, &uploadTex);
  make(outWidth, outHeight, frame, staging, &outputStaging);

  // Creation may have failed, and then there is no size to read. The counts come from the texture
  // itself, so they agree with what is later read back.
  if (statsReadbackTex != nullptr) {
    D3DSURFACE_DESC desc{};
    statsReadbackTex->GetLevelDesc(0, &desc);
    const int w = static_cast<int>(desc.Width);
    const int h = static_cast<int>(desc.Height);
    statsValueCount = w * h * 4;
    statsLastColumn = w - 1;
    statsLastRow = h - 1;
    // The product is a float before it is truncated: 580 * 0.9f gives
    // exactly 522, where a wider product would fall just short of it.
    const float examined = static_cast<float>((w - 3) * (h - 3));
    staticCountLimit = static_cast<int>(examined * 0.9f);
  }

  const std::size_t values = statsValueCount > 0 ? static_cast<std::size_t>(statsValueCount) : 0;
  // The nothrow form yields null when memory runs out, which the return below turns into false. A
  // count of zero still yields a non-null pointer.
  statsHalf = new (std::nothrow) std::uint16_t[values];
  statsFloat = new (std::nothrow) float[values];

  return result == D3D_OK && statsHalf != nullptr && statsFloat != nullptr;
}

// Creates the effect from the blob in memory. Any result other than D3D_OK counts as failure,
// including other success codes.
bool StereoConv::createEffect() {
  ID3DXBuffer* errors = nullptr;
  const HRESULT result = D3DXCreateEffect(device, effectBlob, static_cast<UINT>(effectBlobSize), nullptr,
                                          nullptr, 0, nullptr, &effect, &errors);
  // The converter reports nothing, so the compiler's messages go unread.
  if (errors != nullptr) errors->Release();
  return result == D3D_OK;
}

bool StereoConv::createQuad() {
  // D3DLOCK_DISCARD below is valid only on a buffer created with D3DUSAGE_DYNAMIC.
  if (FAILED(device->CreateVertexBuffer(kQuadBufferBytes, D3DUSAGE_DYNAMIC, D3DFVF_XYZ | D3DFVF_TEX1,
                                        D3DPOOL_DEFAULT, &fullScreenQuad, nullptr)))
    return false;
  void* vertices = nullptr;
  // Only the first 80 bytes of the 4096 are locked and written. If the lock fails, the buffer
  // stays in fullScreenQuad for releaseResources to free.
  if (FAILED(fullScreenQuad->Lock(0, sizeof kQuadVertices, &vertices, D3DLOCK_DISCARD))) return false;
  std::memcpy(vertices, kQuadVertices, sizeof kQuadVertices);
  fullScreenQuad->Unlock();
  return true;
}

// Works on a full, partial or empty set, since null pointers are skipped and delete[] accepts
// null. Sizes and counts keep their old values. A texture or buffer added to the class needs a
// line here, or it would outlive the set.
void StereoConv::releaseResources() {
  releaseMember(effect);
  releaseMember(fullScreenQuad);
  releaseMember(uploadTex);
  releaseMember(prevFrameTex);
  releaseMember(curFrameTex);
  releaseMember(prevAnalysisTex);
  releaseMember(curAnalysisTex);
  releaseMember(prevPackedTex);
  releaseMember(curPackedTex);
  releaseMember(viewTexA);
  releaseMember(viewTexB);
  releaseMember(inputScratchTex);
  releaseMember(synthScratchTex);
  releaseMember(searchStage3Tex);
  releaseMember(searchStage4Tex);
  releaseMember(searchStage5Tex);
  releaseMember(rejectionTex);
  releaseMember(motionFieldTex);
  releaseMember(statsReadbackTex);
  releaseMember(medianTexA);
  releaseMember(medianTexB);
  releaseMember(composedTex);
  releaseMember(uploadStaging);
  releaseMember(outputStaging);
  for (int i = 0; i < 4; ++i) {
    releaseMember(searchStage0Tex[i]);
    releaseMember(searchStage1Tex[i]);
    releaseMember(searchStage2Tex[i]);
  }
  delete[] statsHalf;
  statsHalf = nullptr;
  delete[] statsFloat;
  statsFloat = nullptr;
}
