// The memory behind reserveScratch: aligned, disjoint within a draw, and the
// same blocks again for the same requests in the next draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/program.h"
#include "platform/scratch_arena.h"

namespace sw {
namespace {

TEST(ScratchArena, ReservationsAreAlignedDisjointAndReusedAfterRewind) {
  ScratchArena arena;
  DrawContext context;
  context.scratchOwner = &arena;
  const std::size_t sizes[] = {3, 100, 200 * 1024, 64, 1};
  void* first[5];
  for (int i = 0; i < 5; ++i) {
    first[i] = context.reserveScratch(sizes[i]);
    ASSERT_NE(first[i], nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first[i]) % 64, 0u);
    std::memset(first[i], i + 1, sizes[i]); // would corrupt an overlapping neighbour
  }
  for (int i = 0; i < 5; ++i)
    for (std::size_t b = 0; b < sizes[i]; ++b) ASSERT_EQ(static_cast<std::uint8_t*>(first[i])[b], i + 1);

  arena.rewind();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(context.reserveScratch(sizes[i]), first[i]) << i;
  EXPECT_FALSE(arena.failed());

  EXPECT_EQ(context.reserveScratch(static_cast<std::size_t>(-1)), nullptr);
  EXPECT_TRUE(arena.failed());
  EXPECT_EQ(DrawContext{}.reserveScratch(16), nullptr) << "no arena behind the context";
}

} // namespace
} // namespace sw
