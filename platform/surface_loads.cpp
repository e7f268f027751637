// The surface loads: rows between host memory and a lockable surface,
// converted by the row kernels and split over the device's workers, so that
// a host's bitmap crosses in a fraction of the time one thread takes.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "platform/d3dx9.h"
#include "platform/program.h"
#include "platform/resources.h"
#include "platform/texel_kernels.h"
#include "platform/worker_pool.h"

namespace sw::detail {
namespace {

// A slot for about every megabyte moved, some 100 µs of one thread's copying.
constexpr long kBytesPerSlot = 1L << 20;
// Pieces per slot: enough that a slow slot does not hold up the others.
constexpr int kPiecesPerSlot = 4;

using RowMap = void (*)(const std::uint8_t* from, std::uint8_t* to, int width);

void expandRow(const std::uint8_t* bgr, std::uint8_t* bgra, int width) { texelKernels().expandRow(bgr, bgra, width); }
void packRow(const std::uint8_t* bgra, std::uint8_t* bgr, int width) { texelKernels().packRow(bgra, bgr, width); }

// Maps one row of `width` texels from `from` to `to`; null where no rule
// joins the two formats.
RowMap rowMap(D3DFORMAT from, D3DFORMAT to) {
  if (from == D3DFMT_R8G8B8 && to == D3DFMT_A8R8G8B8) return expandRow;
  if (from == D3DFMT_A8R8G8B8 && to == D3DFMT_R8G8B8) return packRow;
  return nullptr;
}

// Rows `rows` of `width` texels from `from` to `to`, each row's start
// `fromPitch` and `toPitch` bytes on from the last one's.
struct RowTransfer final : PoolJob {
  const std::uint8_t* from;
  std::ptrdiff_t fromPitch;
  std::uint8_t* to;
  std::ptrdiff_t toPitch;
  int width;
  int rows;
  RowMap map;             // null for a copy of `copyBytes` per row
  std::size_t copyBytes;
  int piece = 1;          // rows a slot takes at a time
  std::atomic<int> next{0};

  void run(int) override {
    for (;;) {
      const int begin = next.fetch_add(piece, std::memory_order_relaxed);
      if (begin >= rows) return;
      for (int row = begin; row < std::min(rows, begin + piece); ++row) {
        const std::uint8_t* source = from + row * fromPitch;
        std::uint8_t* target = to + row * toPitch;
        if (map) map(source, target, width);
        else std::memcpy(target, source, copyBytes);
      }
    }
  }
};

void transferRows(const DeviceCore& core, RowTransfer& transfer, int fromBytes, int toBytes) {
  const long long moved = static_cast<long long>(transfer.rows) * transfer.width * (fromBytes + toBytes);
  const int slots = core.slotsFor(static_cast<long>(std::min<long long>(moved / kBytesPerSlot, 1L << 20)));
  transfer.piece = std::max(1, transfer.rows / (slots * kPiecesPerSlot));
  WorkerPool::shared().run(transfer, slots);
  test::detail::addTraffic(static_cast<long long>(transfer.rows) * transfer.width * fromBytes,
                           static_cast<long long>(transfer.rows) * transfer.width * toBytes);
}

bool validRect(const RECT& rect) {
  return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom;
}

bool insideSurface(const RECT& rect, const D3DSURFACE_DESC& desc) {
  return validRect(rect) && rect.right <= static_cast<long>(desc.Width) &&
         rect.bottom <= static_cast<long>(desc.Height);
}

RECT wholeSurface(const D3DSURFACE_DESC& desc) {
  return {0, 0, static_cast<long>(desc.Width), static_cast<long>(desc.Height)};
}

bool sameSize(const RECT& a, const RECT& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// Host memory holds the rectangle `rect` of texels of `bytes` bytes, rows
// `pitch` bytes apart: a row must fit within one pitch.
bool rowsFit(const RECT& rect, int bytes, INT pitch) {
  return bytes > 0 && static_cast<long long>(rect.right) * bytes <= std::llabs(static_cast<long long>(pitch));
}

} // namespace
} // namespace sw::detail

using namespace sw::detail;

HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* destSurface, const void* destPalette, const RECT* destRect,
                                  const void* srcMemory, D3DFORMAT srcFormat, INT srcPitch,
                                  const void* srcPalette, const RECT* srcRect, DWORD filter, DWORD colorKey) {
  auto* surface = dynamic_cast<Surface*>(destSurface);
  if (!surface || !srcMemory || !srcRect || destPalette || srcPalette || filter != D3DX_FILTER_NONE || colorKey != 0)
    return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& desc = surface->storage().desc();
  const RECT target = destRect ? *destRect : wholeSurface(desc);
  const int fromBytes = sw::bytesPerTexel(srcFormat);
  const RowMap map = rowMap(srcFormat, desc.Format);
  if (!insideSurface(target, desc) || !validRect(*srcRect) || !sameSize(target, *srcRect) ||
      !rowsFit(*srcRect, fromBytes, srcPitch) || (!map && srcFormat != desc.Format))
    return D3DERR_INVALIDCALL;

  const RECT all = wholeSurface(desc);
  const bool whole = target.left == all.left && target.top == all.top && target.right == all.right &&
                     target.bottom == all.bottom;
  // A load of every texel leaves nothing of the old bytes to keep.
  const DWORD flags = whole && (desc.Usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
  D3DLOCKED_RECT locked{};
  if (const HRESULT result = destSurface->LockRect(&locked, whole ? nullptr : &target, flags); FAILED(result))
    return result;
  RowTransfer transfer;
  transfer.from = static_cast<const std::uint8_t*>(srcMemory) + static_cast<std::ptrdiff_t>(srcRect->top) * srcPitch +
                  static_cast<std::ptrdiff_t>(srcRect->left) * fromBytes;
  transfer.fromPitch = srcPitch;
  transfer.to = static_cast<std::uint8_t*>(locked.pBits);
  transfer.toPitch = locked.Pitch;
  transfer.width = static_cast<int>(target.right - target.left);
  transfer.rows = static_cast<int>(target.bottom - target.top);
  transfer.map = map;
  transfer.copyBytes = static_cast<std::size_t>(transfer.width) * fromBytes;
  transferRows(*surface->storage().owner(), transfer, fromBytes, sw::bytesPerTexel(desc.Format));
  // Every texel now holds alpha 255, which lets copies that force it share
  // the bytes.
  if (whole && srcFormat == D3DFMT_R8G8B8) surface->storage().buffer().opaque = true;
  destSurface->UnlockRect();
  return D3D_OK;
}

HRESULT D3DXLoadMemoryFromSurface(void* destMemory, D3DFORMAT destFormat, INT destPitch,
                                  IDirect3DSurface9* srcSurface, const RECT* srcRect, DWORD filter) {
  auto* surface = dynamic_cast<Surface*>(srcSurface);
  if (!surface || !destMemory || filter != D3DX_FILTER_NONE) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& desc = surface->storage().desc();
  const RECT source = srcRect ? *srcRect : wholeSurface(desc);
  const int toBytes = sw::bytesPerTexel(destFormat);
  const RowMap map = rowMap(desc.Format, destFormat);
  const RECT stored{0, 0, source.right - source.left, source.bottom - source.top};
  if (!insideSurface(source, desc) || !rowsFit(stored, toBytes, destPitch) || (!map && destFormat != desc.Format))
    return D3DERR_INVALIDCALL;

  D3DLOCKED_RECT locked{};
  if (const HRESULT result = srcSurface->LockRect(&locked, srcRect ? &source : nullptr, D3DLOCK_READONLY);
      FAILED(result))
    return result;
  RowTransfer transfer;
  transfer.from = static_cast<const std::uint8_t*>(locked.pBits);
  transfer.fromPitch = locked.Pitch;
  transfer.to = static_cast<std::uint8_t*>(destMemory);
  transfer.toPitch = destPitch;
  transfer.width = static_cast<int>(stored.right);
  transfer.rows = static_cast<int>(stored.bottom);
  transfer.map = map;
  transfer.copyBytes = static_cast<std::size_t>(transfer.width) * toBytes;
  transferRows(*surface->storage().owner(), transfer, sw::bytesPerTexel(desc.Format), toBytes);
  srcSurface->UnlockRect();
  return D3D_OK;
}
