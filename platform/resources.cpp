#include "platform/resources.h"

#include <cstdlib>
#include <new>

namespace sw::detail {
namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr DWORD kKnownLockFlags = D3DLOCK_READONLY | D3DLOCK_DISCARD;

// Zeroed memory whose start is aligned to kRowAlignment; calloc lets large
// textures take fresh zero pages without touching them.
void* allocateZeroed(std::size_t bytes, std::uint8_t*& aligned) {
  void* allocation = std::calloc(bytes + kRowAlignment, 1);
  if (!allocation) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(allocation);
  aligned = reinterpret_cast<std::uint8_t*>((address + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
  return allocation;
}

} // namespace

// ---------------------------------------------------------------- storage --

std::shared_ptr<TextureStorage> TextureStorage::create(CoreHandle owner, UINT width, UINT height,
                                                       DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerTexel(format);
  const std::size_t pitch = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  std::uint8_t* bits = nullptr;
  void* allocation = allocateZeroed(pitch * height, bits);
  if (!allocation) return nullptr;
  const D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, usage, pool, width, height};
  try {
    return std::make_shared<TextureStorage>(std::move(owner), desc, static_cast<int>(pitch), allocation, bits);
  } catch (const std::bad_alloc&) {
    std::free(allocation);
    return nullptr;
  }
}

TextureStorage::TextureStorage(CoreHandle owner, const D3DSURFACE_DESC& desc, int pitch, void* allocation,
                               std::uint8_t* bits)
    : owner_(std::move(owner)), desc_(desc), pitch_(pitch), allocation_(allocation), bits_(bits), surface_(*this) {}

TextureStorage::~TextureStorage() { std::free(allocation_); }

TextureView TextureStorage::view() const {
  return {desc_.Format, static_cast<int>(desc_.Width), static_cast<int>(desc_.Height), pitch_, bits_};
}

HRESULT TextureStorage::lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  locked->Pitch = 0;
  const bool dynamic = (desc_.Usage & D3DUSAGE_DYNAMIC) != 0;
  // Host memory is always reachable; of device memory only dynamic,
  // non-target textures are, as on a real device.
  const bool lockable = desc_.Pool == D3DPOOL_SYSTEMMEM || (dynamic && !isRenderTarget());
  if (!lockable || locked_) return D3DERR_INVALIDCALL;
  if ((flags & ~kKnownLockFlags) != 0 || ((flags & D3DLOCK_DISCARD) && !dynamic)) return D3DERR_INVALIDCALL;
  if (pending_) pending_->finish();
  long left = 0, top = 0;
  if (rect) {
    const long width = static_cast<long>(desc_.Width), height = static_cast<long>(desc_.Height);
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        rect->right > width || rect->bottom > height)
      return D3DERR_INVALIDCALL;
    left = rect->left;
    top = rect->top;
  }
  locked->pBits = bits_ + static_cast<std::size_t>(top) * pitch_ +
                  static_cast<std::size_t>(left) * bytesPerTexel(desc_.Format);
  locked->Pitch = pitch_;
  locked_ = true;
  return D3D_OK;
}

HRESULT TextureStorage::unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

Surface* TextureStorage::acquireSurface() {
  surface_.AddRef();
  return &surface_;
}

// ---------------------------------------------------------------- surface --

ULONG Surface::AddRef() {
  if (references_ == 0) {
    test::detail::registerObject(0);
    keepAlive_ = storage_.shared_from_this();
  }
  test::detail::addReference();
  return ++references_;
}

ULONG Surface::Release() {
  test::detail::dropReference();
  const ULONG left = --references_;
  if (left == 0) {
    test::detail::unregisterObject();
    // The storage, and this surface inside it, may go with the last holder:
    // let it go only after the last use of a member.
    const std::shared_ptr<TextureStorage> last = std::move(keepAlive_);
  }
  return left;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = storage_.desc();
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (test::detail::shouldFail(test::Op::LockRect)) {
    if (locked) *locked = {0, nullptr};
    return D3DERR_INVALIDCALL;
  }
  return storage_.lock(locked, rect, flags);
}

HRESULT Surface::UnlockRect() { return storage_.unlock(); }

// ---------------------------------------------------------------- texture --

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level != 0 || !desc) return D3DERR_INVALIDCALL;
  *desc = storage_->desc();
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level != 0) return D3DERR_INVALIDCALL;
  *surface = storage_->acquireSurface();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (test::detail::shouldFail(test::Op::LockRect) || level != 0) {
    if (locked) *locked = {0, nullptr};
    return D3DERR_INVALIDCALL;
  }
  return storage_->lock(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) { return level == 0 ? storage_->unlock() : D3DERR_INVALIDCALL; }

// ---------------------------------------------------------- vertex buffer --

VertexBuffer* VertexBuffer::create(CoreHandle owner, UINT length) {
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(length, 1));
  if (!bytes) return nullptr;
  try {
    return new VertexBuffer(std::move(owner), length, bytes);
  } catch (const std::bad_alloc&) {
    std::free(bytes);
    return nullptr;
  }
}

VertexBuffer::~VertexBuffer() { std::free(bytes_); }

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  const bool fault = test::detail::shouldFail(test::Op::VertexBufferLock);
  if (!data) return D3DERR_INVALIDCALL;
  *data = nullptr;
  if (fault || locked_ || (flags & ~kKnownLockFlags) != 0 || offset >= length_) return D3DERR_INVALIDCALL;
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + (size == 0 ? length_ - offset : size);
  if (end > length_) return D3DERR_INVALIDCALL;
  *data = bytes_ + offset;
  locked_ = true;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

} // namespace sw::detail
