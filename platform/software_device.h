// The software device: a Direct3D 9 shaped device that runs every draw on the
// CPU, splitting a draw's rows over the process's shared worker threads. Draws
// and copies are checked at their call and run when their results are first
// needed, chains of the frame-size passes band by band.
#pragma once

#include "platform/d3d9.h"
#include "platform/test_hooks.h"

namespace sw {

// A new device with one reference, or null if it cannot be made.
IDirect3DDevice9* createSoftwareDevice(const test::DeviceOptions& options);

// Limits of the device.
constexpr UINT kMaxTextureSize = 8192;
constexpr UINT kMaxVertexBufferSize = 1u << 24;

} // namespace sw
