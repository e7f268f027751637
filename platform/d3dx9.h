// An effect runtime shaped like D3DX9's: effects created from a compiled blob,
// addressed by technique and parameter names, run pass by pass.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"

using D3DXHANDLE = const char*; // parameter and technique names
using D3DXFLOAT16 = std::uint16_t;

struct ID3DXBuffer : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};

struct ID3DXEffect : IUnknown {
  virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
  virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DTexture9* texture) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
  virtual HRESULT SetFloatArray(D3DXHANDLE parameter, const float* values, UINT count) = 0;

  // Reads back what the host set; an unknown name fails.
  virtual HRESULT GetFloat(D3DXHANDLE parameter, float* value) = 0;
  virtual HRESULT GetFloatArray(D3DXHANDLE parameter, float* values, UINT count) = 0;
  virtual HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DTexture9** texture) = 0;
  virtual HRESULT GetCurrentTechnique(D3DXHANDLE* technique) = 0;

  // Begin with flags 0 saves the device state the passes change and End
  // restores it. Parameter changes take effect at the next BeginPass.
  virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
  virtual HRESULT BeginPass(UINT pass) = 0;
  virtual HRESULT EndPass() = 0;
  virtual HRESULT End() = 0;

 protected:
  ~ID3DXEffect() = default;
};

// Creates an effect from a compiled blob. `defines`, `include` and `pool`
// must be null and `flags` 0. A damaged or unknown blob fails with
// D3DERR_INVALIDCALL and, when `errors` is given, a buffer saying why.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* blob, UINT blobLength,
                         const void* defines, const void* include, DWORD flags, const void* pool,
                         ID3DXEffect** effect, ID3DXBuffer** errors);

// Widens `count` half floats to floats; returns `out`.
float* D3DXFloat16To32Array(float* out, const D3DXFLOAT16* in, UINT count);

// ------------------------------------------------------------ surface loads --

// Filter flags of the loads: only copying texel for texel.
constexpr DWORD D3DX_FILTER_NONE = 1;

// Loads the rectangle `srcRect` of host memory in `srcFormat` into
// `destRect` of `destSurface` (the whole surface when null), a lockable
// surface of the same rectangle size. `srcMemory` points at the memory's
// top-left texel and rows lie `srcPitch` bytes apart, a negative pitch for
// rows stored bottom up. Converts D3DFMT_R8G8B8 to D3DFMT_A8R8G8B8 with
// alpha 255, and copies memory of the surface's own format. Palettes must be
// null, `filter` D3DX_FILTER_NONE and `colorKey` 0. The rows are split over
// the device's workers.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* destSurface, const void* destPalette, const RECT* destRect,
                                  const void* srcMemory, D3DFORMAT srcFormat, INT srcPitch,
                                  const void* srcPalette, const RECT* srcRect, DWORD filter, DWORD colorKey);

// The reverse: stores the rectangle `srcRect` of the lockable `srcSurface`
// (the whole surface when null) into host memory in `destFormat`, its
// top-left texel at `destMemory` and rows `destPitch` bytes apart.
// Converts D3DFMT_A8R8G8B8 to D3DFMT_R8G8B8, dropping alpha, and copies to
// memory of the surface's own format.
HRESULT D3DXLoadMemoryFromSurface(void* destMemory, D3DFORMAT destFormat, INT destPitch,
                                  IDirect3DSurface9* srcSurface, const RECT* srcRect, DWORD filter);
