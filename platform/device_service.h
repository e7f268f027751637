// The device service: lends a converter a device and takes it back.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"

using ServiceHandle = std::uint32_t;

// Leaves in `device` a device with one reference owned by the caller, or null
// when none can be had, and in `handle` a non-zero value when the service must
// later be ended. `adapter` is 0. Returns D3D_OK or a failure code.
HRESULT d3dServiceBegin(int adapter, ServiceHandle* handle, IDirect3DDevice9** device);

// Ends a service that d3dServiceBegin started.
HRESULT d3dServiceEnd(ServiceHandle handle);
