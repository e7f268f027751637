#include <cstddef>
#include <cstdint>

#include "converter/StereoConv.h"
#include "pipeline/frame_image.h"
#include "platform/d3dx9.h"

namespace {

template <typename Object>
void releaseIfHeld(Object* object) {
  if (object != nullptr) object->Release();
}

} // namespace

void StereoConv::uploadFrame(const FrameImage& image) {
  const int width = image.width();
  const int height = image.height();
  // The upload textures were made for the converter's input size; any other
  // image would be copied past their rows.
  if (width != inWidth || height != inHeight) return;

  // Texture row 0 is the top of the picture, the bitmap's last stored row,
  // so the rows are read bottom up. A field takes every second stored row
  // into a half-height texture; with an odd height the last even stored row
  // has no place in it. Other modes write no texel and keep the old ones.
  const auto rowBytes = static_cast<std::ptrdiff_t>(image.rowBytes());
  int rows = 0;
  std::ptrdiff_t topRow = 0; // the stored row that becomes texture row 0
  std::ptrdiff_t step = 1;   // stored rows from one texture row to the next
  if (fieldMode == 0) {
    rows = height;
    topRow = height - 1;
  } else if (fieldMode == 1 || fieldMode == 2) {
    rows = height / 2;
    topRow = 2 * (rows - 1) + (fieldMode - 1);
    step = 2;
  }
  if (rows > 0) {
    IDirect3DSurface9* staging = nullptr;
    if (FAILED(uploadStaging->GetSurfaceLevel(0, &staging))) return;
    const RECT picture{0, 0, width, rows};
    const HRESULT loaded =
        D3DXLoadSurfaceFromMemory(staging, nullptr, nullptr, image.pixels() + topRow * rowBytes, D3DFMT_R8G8B8,
                                  static_cast<INT>(-step * rowBytes), nullptr, &picture, D3DX_FILTER_NONE, 0);
    staging->Release();
    if (FAILED(loaded)) return;
  }
  device->UpdateTexture(uploadStaging, uploadTex);
}

bool StereoConv::readbackOutput(void* const* output) {
  std::uint8_t* stored = nullptr;
  std::size_t storedRowBytes = 0;
  if (output != nullptr && *output != nullptr) {
    const FrameImage image(*output);
    stored = image.mutablePixels();
    storedRowBytes = image.rowBytes();
  }

  IDirect3DSurface9* composed = nullptr;
  IDirect3DSurface9* staging = nullptr;
  if (FAILED(composedTex->GetSurfaceLevel(0, &composed))) composed = nullptr;
  if (FAILED(outputStaging->GetSurfaceLevel(0, &staging))) staging = nullptr;
  if (device == nullptr || stored == nullptr) {
    releaseIfHeld(composed);
    releaseIfHeld(staging);
    return false;
  }

  device->GetRenderTargetData(composed, staging);
  // Texture row 0 is the top of the picture, the bitmap's last stored row.
  if (staging != nullptr)
    D3DXLoadMemoryFromSurface(stored + static_cast<std::size_t>(outHeight - 1) * storedRowBytes, D3DFMT_R8G8B8,
                              -static_cast<INT>(storedRowBytes), staging, nullptr, D3DX_FILTER_NONE);

  releaseIfHeld(composed);
  releaseIfHeld(staging);
  return true;
}
