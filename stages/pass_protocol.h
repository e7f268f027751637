// What every stage does around its passes: the size parameters and the
// render-target bindings of the full-screen pass.
#pragma once

#include "platform/d3d9.h"
#include "platform/d3dx9.h"

// `texdim` / `rtdim` = (W, H, 1/W, 1/H) of level 0 of `texture`.
bool setTexdim(ID3DXEffect* effect, IDirect3DTexture9* texture);
bool setRtdim(ID3DXEffect* effect, IDirect3DTexture9* texture);

// Binds level 0 of `texture` as render target `index` and returns the
// surface, whose reference the caller releases after the pass (null if the
// level could not be had). The result of SetRenderTarget goes to `result`.
IDirect3DSurface9* bindRenderTarget(IDirect3DDevice9* device, DWORD index, IDirect3DTexture9* texture,
                                    HRESULT* result = nullptr);

// The colour-write mask of passes that store every channel.
constexpr DWORD kEveryChannel = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                                D3DCOLORWRITEENABLE_ALPHA;

// Draws the full-screen quad: one strip of two triangles from vertex 0.
HRESULT drawQuad(IDirect3DDevice9* device);
