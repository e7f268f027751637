// The memory behind DrawContext::reserveScratch: blocks kept from draw to
// draw, handed out front to back and rewound at the start of every draw, so
// a steady sequence of draws allocates nothing. A test that runs a program's
// prepare step by hand may point DrawContext::scratchOwner at its own arena.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace sw {

class ScratchArena {
 public:
  // Memory for `bytes`, 64-byte aligned, valid until the next rewind();
  // null if it cannot be had (failed() then says so until the next rewind).
  void* reserve(std::size_t bytes);
  void rewind();
  bool failed() const { return failed_; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> memory;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::size_t block_ = 0; // the block being handed out
  std::size_t used_ = 0;  // bytes of it handed out
  bool failed_ = false;
};

} // namespace sw
