// The software device's resources: reference-counted textures, their level-0
// surfaces and vertex buffers, all kept in host memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/d3d9.h"
#include "platform/fault_injection.h"
#include "platform/program.h"

namespace sw::detail {

class PendingWork;
class BufferPool;

// The texel bytes of a level, which the storages of several textures may
// share: a transfer or draw that would make one texture bytewise another
// points it at the other's buffer instead, and a write to a shared buffer
// first gives its storage one of its own. Counted by the storages pointing
// at it and the queued work holding it; at no count it goes back to its
// device's recycle list.
class TexelBuffer {
 public:
  std::uint8_t* bits() const { return bits_; }
  // Other storages see what a write to the buffer stores.
  bool shared() const { return storages_.load(std::memory_order_relaxed) > 1; }

  // Every texel holds alpha 255 once the work queued so far has run: the
  // buffer was written wholly by draws that store opaque alpha, not by a
  // host lock.
  bool opaque = false;
  // Set while queued work reads or writes the bytes, cleared when it has run.
  PendingWork* pending = nullptr;
  // The last texture holding the bytes is gone: no write asks for a buffer
  // for it, so at no count it is freed, not recycled.
  bool retired = false;

  static void retain(TexelBuffer* buffer) { buffer->references_.fetch_add(1, std::memory_order_relaxed); }
  static void release(TexelBuffer* buffer);

 private:
  friend class BufferPool;
  friend class TextureStorage;

  TexelBuffer(BufferPool& pool, std::uint8_t* bits, std::size_t bytes, void* zeroedBlock)
      : pool_(pool), bits_(bits), bytes_(bytes), zeroedBlock_(zeroedBlock) {}

  BufferPool& pool_;
  std::uint8_t* bits_;
  std::size_t bytes_;
  void* zeroedBlock_; // the calloc block of a buffer made zeroed, else null
  std::atomic<int> references_{0};
  std::atomic<int> storages_{0};
  TexelBuffer* next_ = nullptr; // in the recycle list
};

// A device's released buffers, handed out again to writes that need a
// buffer of the same size, so that steady frames allocate nothing.
class BufferPool {
 public:
  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool();

  // A buffer of `bytes` no one holds, zeroed when fresh memory is wanted
  // (`zeroed`), else from the list when one fits; null when memory runs out.
  TexelBuffer* take(std::size_t bytes, bool zeroed);
  void give(TexelBuffer* buffer);

 private:
  static TexelBuffer* allocate(BufferPool& pool, std::size_t bytes);
  static TexelBuffer* allocateZeroed(BufferPool& pool, std::size_t bytes);
  static void free(TexelBuffer* buffer);

  std::mutex mutex_;
  TexelBuffer* head_ = nullptr;
  int count_ = 0;
};

// What a device shares with the resources it creates. Resources hold it, so
// they stay usable after the device's last reference goes, and a resource is
// recognised as the device's own by pointer even once that device is gone
// and another one lives at its old address.
struct DeviceCore {
  BufferPool buffers;
  // The device's own worker count (0: none) and the CPUs of the thread that
  // made it, which bound the threads its work takes.
  int workers = 0;
  int cpus = 1;

  // The threads a task worth `shares` workers may use, the caller included:
  // at least 1, at most the device's budget.
  int slotsFor(long shares) const;
};
using CoreHandle = std::shared_ptr<DeviceCore>;

// A public reference count that also feeds the live-object accounting.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override {
    test::detail::addReference();
    return ++references_;
  }
  ULONG Release() override {
    test::detail::dropReference();
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Counted() { test::detail::registerObject(); }
  // Normally no reference is left; one is when a derived constructor threw.
  virtual ~Counted() { test::detail::unregisterObject(static_cast<long>(references_.load())); }

 private:
  std::atomic<ULONG> references_{1};
};

class TextureStorage;

// Draws a device has queued but not yet run. A storage they read
// or write points at them, so that its bytes are complete before a lock
// hands them out.
class PendingWork {
 public:
  virtual void finish() = 0; // runs everything queued and clears the marks

 protected:
  ~PendingWork() = default;
};

// The level-0 surface of a texture, or a device's back buffer. It lives
// inside its storage and is a live object only while it has references;
// while it has any it keeps the storage alive.
class Surface final : public IDirect3DSurface9 {
 public:
  explicit Surface(TextureStorage& storage) : storage_(storage) {}

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  TextureStorage& storage() { return storage_; }

 private:
  TextureStorage& storage_;
  std::atomic<ULONG> references_{0};
  std::shared_ptr<TextureStorage> keepAlive_; // set while references_ > 0
};

// The texels of one level and its state, shared by a texture and its surface.
class TextureStorage : public std::enable_shared_from_this<TextureStorage> {
 public:
  // Null when the texels cannot be allocated.
  static std::shared_ptr<TextureStorage> create(CoreHandle owner, UINT width, UINT height, DWORD usage,
                                                D3DFORMAT format, D3DPOOL pool);
  TextureStorage(CoreHandle owner, const D3DSURFACE_DESC& desc, int pitch, TexelBuffer* buffer);
  ~TextureStorage();
  TextureStorage(const TextureStorage&) = delete;
  TextureStorage& operator=(const TextureStorage&) = delete;

  const D3DSURFACE_DESC& desc() const { return desc_; }
  int pitch() const { return pitch_; }
  std::uint8_t* bits() const { return buffer_->bits(); }
  TexelBuffer& buffer() const { return *buffer_; }
  std::size_t byteSize() const { return static_cast<std::size_t>(pitch_) * desc_.Height; }
  const DeviceCore* owner() const { return owner_.get(); }
  bool isRenderTarget() const { return (desc_.Usage & D3DUSAGE_RENDERTARGET) != 0; }
  TextureView view() const;

  // Queued work that reads or writes the texels, if any.
  PendingWork* pending() const { return buffer_->pending; }

  // Points the storage at the buffer of `source`, of the same size, format
  // and pitch: it is then bytewise the source, with nothing copied.
  void share(const TextureStorage& source);
  // Before a write: a storage whose buffer others share takes one of its own,
  // holding the bytes of the shared one unless the write covers every texel
  // (`whole`). The caller has run the queued work that writes the shared
  // buffer when the bytes are kept. False when memory runs out.
  bool detach(bool whole);
  // Before a write that stores every texel but keeps what some of its bytes
  // hold: a storage whose buffer others share takes one of its own without
  // a copy, and the former buffer is returned, held, for the write to copy
  // from row by row. Until releaseCarried it counts as shared, so a write
  // through another storage does not change the bytes still to be copied.
  // Null when memory runs out.
  TexelBuffer* detachCarrying();
  static void releaseCarried(TexelBuffer* carried);

  bool locked() const { return locked_; }
  HRESULT lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT unlock();

  // The level's surface with one more reference.
  Surface* acquireSurface();

 private:
  // Takes `buffer`, which this storage now holds, dropping its own.
  void replace(TexelBuffer* buffer);

  CoreHandle owner_;
  D3DSURFACE_DESC desc_;
  int pitch_;
  TexelBuffer* buffer_;
  bool locked_ = false;
  Surface surface_;
};

class Texture final : public Counted<IDirect3DTexture9> {
 public:
  explicit Texture(std::shared_ptr<TextureStorage> storage) : storage_(std::move(storage)) {}

  DWORD GetLevelCount() override { return 1; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;

  TextureStorage& storage() const { return *storage_; }

 private:
  std::shared_ptr<TextureStorage> storage_;
};

class VertexBuffer final : public Counted<IDirect3DVertexBuffer9> {
 public:
  // Null when the memory cannot be allocated.
  static VertexBuffer* create(CoreHandle owner, UINT length);
  ~VertexBuffer() override;

  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;

  const std::uint8_t* bytes() const { return bytes_; }
  UINT length() const { return length_; }
  bool locked() const { return locked_; }
  const DeviceCore* owner() const { return owner_.get(); }

 private:
  VertexBuffer(CoreHandle owner, UINT length, std::uint8_t* bytes) : owner_(std::move(owner)), length_(length), bytes_(bytes) {}

  CoreHandle owner_;
  UINT length_;
  std::uint8_t* bytes_;
  bool locked_ = false;
};

// Swaps `slot` to `object`, adding a reference to the new one before
// dropping the one held, so rebinding the same object is safe.
template <class T>
void rebind(T*& slot, T* object) {
  if (object) object->AddRef();
  if (slot) slot->Release();
  slot = object;
}

} // namespace sw::detail
