// The device service: lends software devices under non-zero handles.
#include "platform/device_service.h"

#include <mutex>
#include <new>
#include <set>

#include "platform/fault_injection.h"
#include "platform/software_device.h"

namespace {

std::mutex serviceMutex;
std::set<ServiceHandle>& openServices() {
  static std::set<ServiceHandle> services;
  return services;
}
ServiceHandle lastHandle = 0;

} // namespace

HRESULT d3dServiceBegin(int adapter, ServiceHandle* handle, IDirect3DDevice9** device) {
  if (!handle || !device) return D3DERR_INVALIDCALL;
  *handle = 0;
  *device = nullptr;
  if (adapter != 0) return D3DERR_INVALIDCALL;
  {
    std::lock_guard lock(serviceMutex);
    do {
      ++lastHandle;
    } while (lastHandle == 0 || openServices().count(lastHandle) != 0);
    // Out of memory the service is not begun and nothing needs ending.
    try {
      openServices().insert(lastHandle);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *handle = lastHandle;
  }
  sw::test::detail::registerService();
  // A service that hands out no device is still open and must be ended.
  if (sw::test::detail::shouldFail(sw::test::Op::ServiceBegin)) return D3DERR_NOTAVAILABLE;
  *device = sw::createSoftwareDevice(sw::test::deviceOptions());
  return *device ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT d3dServiceEnd(ServiceHandle handle) {
  {
    std::lock_guard lock(serviceMutex);
    if (handle == 0 || openServices().erase(handle) == 0) return D3DERR_INVALIDCALL;
  }
  sw::test::detail::unregisterService();
  return D3D_OK;
}
