// Hooks for tests and benchmarks only: fault injection, live-object counts
// and device options. The library itself never calls them.
#pragma once

#include "platform/d3d9.h"

namespace sw::test {

// Platform operations whose calls can be made to fail.
enum class Op {
  ServiceBegin, // the service hands out no device
  CreateTexture,
  CreateVertexBuffer,
  VertexBufferLock,
  CreateEffect,
  BeginScene,
  EndScene,
  SetRenderTarget,
  DrawPrimitive,
  UpdateTexture,
  GetRenderTargetData,
  LockRect, // texture and surface locks
  EffectSetTechnique,
  EffectSetTexture,
  EffectBegin,
  EffectBeginPass,
  EffectEndPass,
  EffectEnd,
  Count
};

// The `nth` call of `op` from now on (1 = the next one) fails; 0 disarms.
void failNthCall(Op op, int nth);
// Every call of `op` fails until disarmed with failNthCall(op, 0).
void failAllCalls(Op op);
void clearFaults();
// Calls of `op` since the last clearFaults (or the start of the process).
int callCount(Op op);

// Platform objects alive now and the references they hold, over every
// device, texture, surface, vertex buffer, effect and buffer.
struct LiveObjects {
  long objects = 0;
  long references = 0;
  long services = 0; // device services begun and not yet ended
};
LiveObjects liveObjects();

// Bytes the software devices of the process moved since the start: every
// draw reads each distinct texture bound to a sampler stage once and writes
// its targets once. Whole-level transfers, and draws that copy a texture
// whole, share its bytes and move none; a write to bytes another texture
// shares first copies them, reading and writing the level, unless it covers
// every texel. Rows count at their texel bytes, without padding.
struct DeviceTraffic {
  long long bytesRead = 0;
  long long bytesWritten = 0;
};
DeviceTraffic deviceTraffic();

// Options for the devices the service hands out from now on.
enum class ProgramPath { Fast, Reference };
struct DeviceOptions {
  int workers = 0; // threads a draw may use; 0: as sw::setWorkerThreads says
  ProgramPath path = ProgramPath::Fast;
  // Draws and copies wait for the first use of what they write and run
  // chained band by band; false runs each one at its call.
  bool deferred = true;
};
void setDeviceOptions(const DeviceOptions& options);
DeviceOptions deviceOptions();

// Changes the options of an existing software device.
void configureDevice(IDirect3DDevice9* device, const DeviceOptions& options);

} // namespace sw::test
