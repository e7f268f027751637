#include "platform/resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "platform/worker_pool.h"

namespace sw::detail {
namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr DWORD kKnownLockFlags = D3DLOCK_READONLY | D3DLOCK_DISCARD;
// Released buffers the recycle list keeps: a frame hands back and takes a
// few; more are freed, so that buffers of an old size do not linger.
constexpr int kRecycledBuffers = 8;

long long texelBytes(const D3DSURFACE_DESC& desc) {
  return static_cast<long long>(desc.Width) * desc.Height * bytesPerTexel(desc.Format);
}

constexpr std::uintptr_t kHugePage = 2u << 20;

// A fresh buffer's pages come in as its first frame's workers touch them,
// and page by page those faults queue on the system's page-table locks:
// the whole 2 MB pages of a large buffer take 512 times fewer. Only a hint,
// which systems without such pages ignore.
void adviseHugePages(void* bytes, std::size_t size) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + kHugePage - 1) / kHugePage * kHugePage;
  const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) / kHugePage * kHugePage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

int DeviceCore::slotsFor(long shares) const {
  int budget = workers;
  if (budget <= 0) budget = workerThreadsSet();
  if (budget <= 0) budget = cpus;
  return static_cast<int>(std::clamp<long>(shares, 1, budget));
}

// ----------------------------------------------------------------- buffer --

void TexelBuffer::release(TexelBuffer* buffer) {
  if (buffer->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) buffer->pool_.give(buffer);
}

BufferPool::~BufferPool() {
  while (head_) {
    TexelBuffer* next = head_->next_;
    free(head_);
    head_ = next;
  }
}

constexpr std::size_t kBufferHeader = (sizeof(TexelBuffer) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;

// The buffer and its bytes in one block, the bytes aligned to kRowAlignment.
// Through operator new, so that allocation counts see the buffers writes take.
TexelBuffer* BufferPool::allocate(BufferPool& pool, std::size_t bytes) {
  void* block = nullptr;
  try {
    block = ::operator new(kBufferHeader + bytes, std::align_val_t{kRowAlignment});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  adviseHugePages(block, kBufferHeader + bytes);
  return new (block) TexelBuffer(pool, static_cast<std::uint8_t*>(block) + kBufferHeader, bytes, nullptr);
}

// A new texture's zeroed bytes come from calloc, whose large blocks are pages
// the system zeroes when first touched: pages nothing writes cost no memory.
TexelBuffer* BufferPool::allocateZeroed(BufferPool& pool, std::size_t bytes) {
  void* block = std::calloc(kBufferHeader + bytes + kRowAlignment, 1);
  if (!block) return nullptr;
  adviseHugePages(block, kBufferHeader + bytes + kRowAlignment);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
  auto* start = reinterpret_cast<std::uint8_t*>((address + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
  return new (start) TexelBuffer(pool, start + kBufferHeader, bytes, block);
}

void BufferPool::free(TexelBuffer* buffer) {
  void* zeroedBlock = buffer->zeroedBlock_;
  buffer->~TexelBuffer();
  if (zeroedBlock) std::free(zeroedBlock);
  else ::operator delete(static_cast<void*>(buffer), std::align_val_t{kRowAlignment});
}

TexelBuffer* BufferPool::take(std::size_t bytes, bool zeroed) {
  if (!zeroed) {
    std::lock_guard lock(mutex_);
    for (TexelBuffer** link = &head_; *link; link = &(*link)->next_) {
      TexelBuffer* buffer = *link;
      if (buffer->bytes_ != bytes) continue;
      *link = buffer->next_;
      --count_;
      buffer->next_ = nullptr;
      buffer->opaque = false;
      return buffer;
    }
  }
  return zeroed ? allocateZeroed(*this, bytes) : allocate(*this, bytes);
}

void BufferPool::give(TexelBuffer* buffer) {
  if (buffer->retired) {
    free(buffer);
    return;
  }
  TexelBuffer* dropped = nullptr;
  {
    std::lock_guard lock(mutex_);
    buffer->next_ = head_;
    head_ = buffer;
    if (++count_ > kRecycledBuffers) {
      // The oldest goes: the list is newest first.
      TexelBuffer** link = &head_;
      while ((*link)->next_) link = &(*link)->next_;
      dropped = *link;
      *link = nullptr;
      --count_;
    }
  }
  if (dropped) free(dropped);
}

// ---------------------------------------------------------------- storage --

std::shared_ptr<TextureStorage> TextureStorage::create(CoreHandle owner, UINT width, UINT height,
                                                       DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerTexel(format);
  const std::size_t pitch = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  TexelBuffer* buffer = owner->buffers.take(pitch * height, true);
  if (!buffer) return nullptr;
  TexelBuffer::retain(buffer);
  const D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, usage, pool, width, height};
  try {
    return std::make_shared<TextureStorage>(std::move(owner), desc, static_cast<int>(pitch), buffer);
  } catch (const std::bad_alloc&) {
    TexelBuffer::release(buffer);
    return nullptr;
  }
}

// Takes over the reference to `buffer` the caller holds.
TextureStorage::TextureStorage(CoreHandle owner, const D3DSURFACE_DESC& desc, int pitch, TexelBuffer* buffer)
    : owner_(std::move(owner)), desc_(desc), pitch_(pitch), buffer_(buffer), surface_(*this) {
  buffer_->storages_.fetch_add(1, std::memory_order_relaxed);
}

// A resource set built for another size would otherwise leave its buffers
// in the recycle list, where no write of the new size takes them.
TextureStorage::~TextureStorage() {
  if (buffer_->storages_.load(std::memory_order_relaxed) == 1) buffer_->retired = true;
  replace(nullptr);
}

void TextureStorage::replace(TexelBuffer* buffer) {
  if (buffer) buffer->storages_.fetch_add(1, std::memory_order_relaxed);
  buffer_->storages_.fetch_sub(1, std::memory_order_relaxed);
  TexelBuffer::release(buffer_);
  buffer_ = buffer;
}

void TextureStorage::share(const TextureStorage& source) {
  if (source.buffer_ == buffer_) return;
  TexelBuffer::retain(source.buffer_);
  replace(source.buffer_);
}

bool TextureStorage::detach(bool whole) {
  if (!buffer_->shared()) return true;
  TexelBuffer* fresh = owner_->buffers.take(byteSize(), false);
  if (!fresh) return false;
  TexelBuffer::retain(fresh);
  if (!whole) {
    std::memcpy(fresh->bits(), buffer_->bits(), byteSize());
    fresh->opaque = buffer_->opaque;
    test::detail::addTraffic(texelBytes(desc_), texelBytes(desc_));
  }
  replace(fresh);
  return true;
}

TexelBuffer* TextureStorage::detachCarrying() {
  TexelBuffer* fresh = owner_->buffers.take(byteSize(), false);
  if (!fresh) return nullptr;
  TexelBuffer* carried = buffer_;
  // The storage's reference and count go to the caller with the buffer.
  TexelBuffer::retain(carried);
  carried->storages_.fetch_add(1, std::memory_order_relaxed);
  TexelBuffer::retain(fresh);
  replace(fresh);
  return carried;
}

void TextureStorage::releaseCarried(TexelBuffer* carried) {
  carried->storages_.fetch_sub(1, std::memory_order_relaxed);
  TexelBuffer::release(carried);
}

TextureView TextureStorage::view() const {
  return {desc_.Format, static_cast<int>(desc_.Width), static_cast<int>(desc_.Height), pitch_, buffer_->bits()};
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
  long left = 0, top = 0;
  if (rect) {
    const long width = static_cast<long>(desc_.Width), height = static_cast<long>(desc_.Height);
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        rect->right > width || rect->bottom > height)
      return D3DERR_INVALIDCALL;
    left = rect->left;
    top = rect->top;
  }
  if (buffer_->pending) buffer_->pending->finish();
  if ((flags & D3DLOCK_READONLY) == 0) {
    // A discarding lock of the whole level leaves its bytes undefined, so a
    // shared buffer is left to the others without a copy.
    if (!detach((flags & D3DLOCK_DISCARD) != 0 && !rect)) return E_OUTOFMEMORY;
    buffer_->opaque = false;
  }
  locked->pBits = buffer_->bits() + static_cast<std::size_t>(top) * pitch_ +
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
