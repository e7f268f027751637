/*
 * Passes texture sizes to the effect, binds render targets and draws the quad for the stages. The
 * setters and bindRenderTarget check their pointers and report failure, while drawQuad needs a
 * valid device.
 */
#include "stages/pass_protocol.h"

namespace {

// (W, H, 1/W, 1/H) of level 0, the layout every size parameter shares.
bool setSizeParameter(ID3DXEffect* effect, D3DXHANDLE parameter, IDirect3DTexture9* texture) {
  if (effect == nullptr || texture == nullptr) return false;
  D3DSURFACE_DESC desc{};
  if (FAILED(texture->GetLevelDesc(0, &desc))) return false;
  const float width = static_cast<float>(desc.Width);
  const float height = static_cast<float>(desc.Height);
  // A 16 x 8 texture gives (16, 8, 0.0625, 0.125).
  const float values[4] = {width, height, 1.0f / width, 1.0f / height};
  return effect->SetFloatArray(parameter, values, 4) == D3D_OK;
}

} // namespace

bool setTexdim(ID3DXEffect* effect, IDirect3DTexture9* texture) {
  return setSizeParameter(effect, "texdim", texture);
}

bool setRtdim(ID3DXEffect* effect, IDirect3DTexture9* texture) {
  return setSizeParameter(effect, "rtdim", texture);
}

IDirect3DSurface9* bindRenderTarget(IDirect3DDevice9* device, DWORD index, IDirect3DTexture9* texture,
                                    HRESULT* result) {
  IDirect3DSurface9* surface = nullptr;
  // Remains the reported outcome when the device or the texture is null.
  HRESULT outcome = D3DERR_INVALIDCALL;
  if (device != nullptr && texture != nullptr) {
    outcome = texture->GetSurfaceLevel(0, &surface);
    if (SUCCEEDED(outcome)) {
      // If this fails the surface is still returned, so the caller owes its Release in that case
      // too.
      outcome = device->SetRenderTarget(index, surface);
    } else {
      surface = nullptr;
    }
  }
  if (result != nullptr) *result = outcome;
  return surface;
}

HRESULT drawQuad(IDirect3DDevice9* device) { return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2); }
