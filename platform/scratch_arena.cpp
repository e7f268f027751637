#include "platform/scratch_arena.h"

#include <algorithm>
#include <new>

#include "platform/program.h"

namespace sw {
namespace {
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kFirstBlockSize = 64 * 1024;

std::size_t roundUp(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }
} // namespace

void* ScratchArena::reserve(std::size_t bytes) {
  if (bytes > (static_cast<std::size_t>(-1) >> 2)) {
    failed_ = true;
    return nullptr;
  }
  const std::size_t needed = roundUp(bytes == 0 ? 1 : bytes);
  // Move on through the kept blocks until one has room; later draws that ask
  // for the same sizes in the same order then find the same blocks.
  while (block_ < blocks_.size() && blocks_[block_].size - used_ < needed) {
    ++block_;
    used_ = 0;
  }
  if (block_ == blocks_.size()) {
    const std::size_t previous = blocks_.empty() ? kFirstBlockSize / 2 : blocks_.back().size;
    const std::size_t size = std::max(needed, previous * 2);
    try {
      // Operator new aligns only to 16; over-allocate and align by hand.
      blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size + kAlignment), size});
    } catch (const std::bad_alloc&) {
      failed_ = true;
      return nullptr;
    }
    used_ = 0;
  }
  Block& block = blocks_[block_];
  void* base = block.memory.get();
  std::size_t space = block.size + kAlignment;
  std::align(kAlignment, 1, base, space);
  std::byte* result = static_cast<std::byte*>(base) + used_;
  used_ += needed;
  return result;
}

void ScratchArena::rewind() {
  block_ = 0;
  used_ = 0;
  failed_ = false;
}

void* DrawContext::reserveScratch(std::size_t bytes) {
  if (scratchOwner == nullptr) return nullptr;
  return static_cast<ScratchArena*>(scratchOwner)->reserve(bytes);
}

} // namespace sw
