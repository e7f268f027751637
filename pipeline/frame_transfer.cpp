#include <cstddef>
#include <cstdint>

#include "converter/StereoConv.h"
#include "pipeline/frame_image.h"
#include "pipeline/row_conversion.h"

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

  // The frame and field modes write every texel of the upload below, so its
  // old bytes may go; any other mode writes none and keeps them.
  const bool writesEveryTexel = fieldMode == 0 || fieldMode == 1 || fieldMode == 2;
  D3DLOCKED_RECT locked{};
  if (FAILED(uploadStaging->LockRect(0, &locked, nullptr, writesEveryTexel ? D3DLOCK_DISCARD : 0))) return;
  const std::uint8_t* stored = image.pixels();
  const std::size_t storedRowBytes = image.rowBytes();
  auto* texels = static_cast<std::uint8_t*>(locked.pBits);
  // Stored row i (the bottom row first) goes to texture row `row`.
  auto copyRow = [&](int i, int row) {
    expandRow(stored + static_cast<std::size_t>(i) * storedRowBytes,
              texels + static_cast<std::ptrdiff_t>(row) * locked.Pitch, width);
  };

  if (fieldMode == 0) {
    for (int i = 0; i < height; ++i) copyRow(i, height - 1 - i);
  } else if (fieldMode == 1 || fieldMode == 2) {
    // One field, every second stored row, in a half-height texture. With an
    // odd height the last even stored row has no place in it.
    const int half = height / 2;
    for (int i = fieldMode == 1 ? 0 : 1; i < height; i += 2) {
      const int row = half - 1 - i / 2;
      if (row >= 0) copyRow(i, row);
    }
  }

  uploadStaging->UnlockRect(0);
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
  D3DLOCKED_RECT locked{};
  if (staging != nullptr && SUCCEEDED(staging->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    const auto* texels = static_cast<const std::uint8_t*>(locked.pBits);
    // Texture row 0 is the top of the picture, the bitmap's last stored row.
    for (int row = 0; row < outHeight; ++row)
      packRow(texels + static_cast<std::ptrdiff_t>(row) * locked.Pitch,
              stored + static_cast<std::size_t>(outHeight - 1 - row) * storedRowBytes, outWidth);
    staging->UnlockRect();
  }

  releaseIfHeld(composed);
  releaseIfHeld(staging);
  return true;
}
