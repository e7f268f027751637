#include <cmath>
#include <cstddef>
#include <cstring>

#include "converter/StereoConv.h"

namespace {

constexpr float kAcceptedFlag = 0.000001f;
constexpr float kStillMotion = 0.0001f;
constexpr float kFlatDilation = 8.0f;

// Channels of a rejection-map texel: dx, dy, block cost, accepted.
constexpr int kVerticalChannel = 1;
constexpr int kAcceptedChannel = 3;

} // namespace

HRESULT StereoConv::updateMotionStatistics() {
  IDirect3DSurface9* map = nullptr;
  IDirect3DSurface9* readback = nullptr;
  if (FAILED(rejectionTex->GetSurfaceLevel(0, &map))) map = nullptr;
  if (FAILED(statsReadbackTex->GetSurfaceLevel(0, &readback))) readback = nullptr;
  const HRESULT copyResult = device->GetRenderTargetData(map, readback);

  D3DSURFACE_DESC desc{};
  rejectionTex->GetLevelDesc(0, &desc);
  const int w = static_cast<int>(desc.Width);
  const int h = static_cast<int>(desc.Height);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 8;

  // Without a fresh map there is no evidence that the picture is still or
  // panning, so both views then come from the current frame. A map larger
  // than the host buffers is treated the same way instead of overrunning them.
  bool haveMap = SUCCEEDED(copyResult) && readback != nullptr && w * h * 4 <= statsValueCount;
  if (haveMap) {
    D3DLOCKED_RECT locked{};
    const RECT whole{0, 0, w, h};
    haveMap = SUCCEEDED(readback->LockRect(&locked, &whole, D3DLOCK_READONLY));
    if (haveMap) {
      const auto* rows = static_cast<const std::uint8_t*>(locked.pBits);
      auto* packed = reinterpret_cast<std::uint8_t*>(statsHalf);
      for (int r = 0; r < h; ++r)
        std::memcpy(packed + r * rowBytes, rows + static_cast<std::ptrdiff_t>(r) * locked.Pitch, rowBytes);
      readback->UnlockRect();
    }
  }

  if (haveMap) {
    D3DXFloat16To32Array(statsFloat, statsHalf, static_cast<UINT>(statsValueCount));

    // The border blocks are left out: column 0, row 0 and the last two of
    // each. Every examined texel's vertical motion counts, accepted or not.
    float verticalSum = 0.0f;
    int accepted = 0;
    for (int y = 1; y <= statsLastRow - 2; ++y) {
      for (int x = 1; x <= statsLastColumn - 2; ++x) {
        const float* texel = statsFloat + (static_cast<std::size_t>(y) * w + x) * 4;
        verticalSum += std::fabs(texel[kVerticalChannel]);
        if (std::fabs(texel[kAcceptedChannel]) > kAcceptedFlag) ++accepted;
      }
    }
    sameFrameViews = accepted <= staticCountLimit;
    // With no accepted vector nothing moved that could be measured, so the
    // mean is 0; the flag is already set by the count in that case.
    meanAbsMotion = accepted > 0 ? verticalSum / static_cast<float>(accepted) : 0.0f;
    if (meanAbsMotion > kStillMotion) sameFrameViews = true;
  } else {
    sameFrameViews = true;
  }

  if (map != nullptr) map->Release();
  if (readback != nullptr) readback->Release();
  return copyResult;
}

void StereoConv::updateStability() { flatDilation = kFlatDilation; }
