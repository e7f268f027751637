// Steady frames allocate nothing: every operator new of this test program
// goes through the counting replacements below, which count only while a
// measurement is on. The non-throwing forms can also refuse one size, to
// reach the converter's handling of a failed allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/converter/converter_helpers.h"

namespace {

// Switched on only around the measured calls, so that allocations made by the test framework stay
// out of the count.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<std::size_t> refusedNothrowBytes{0}; // 0: refuse nothing

// Only an exact size matches. The test for zero keeps a zero-byte request from being refused while
// nothing is armed.
bool refused(std::size_t bytes) { return bytes != 0 && bytes == refusedNothrowBytes.load(); }

void* allocate(std::size_t bytes) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the callers would take for exhausted memory, so zero bytes
  // are requested as one.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* allocateAligned(std::size_t bytes, std::align_val_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up:
  // 100 bytes at alignment 64 become 128.
  return std::aligned_alloc(align, (bytes + align - 1) / align * align);
}

void* allocateOrThrow(std::size_t bytes) {
  if (void* memory = allocate(bytes)) return memory;
  throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t bytes, std::align_val_t alignment) {
  if (void* memory = allocateAligned(bytes, alignment)) return memory;
  throw std::bad_alloc();
}

} // namespace

// The throwing forms never consult refusedNothrowBytes, so a container that happens to ask for the
// refused size still gets its memory.
void* operator new(std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return refused(bytes) ? nullptr : allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return refused(bytes) ? nullptr : allocate(bytes);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) { return allocateAlignedOrThrow(bytes, alignment); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocateAlignedOrThrow(bytes, alignment);
}
// The aligned non-throwing forms are counted like the others but cannot be refused.
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(bytes, alignment);
}
// Memory from malloc and from aligned_alloc both goes back through free, so each form of delete
// can be the same call.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

TEST(Allocation, FramesOfConstantSizeAllocateNothing) {
  test::ConverterHandle handle(0, 0, 100);
  ASSERT_EQ(handle.began(), 1);
  test::Bitmap input(24, 14);
  test::Bitmap output(24, 14);
  input.fillRandom(1);
  // The first frame rebuilds for this size; the second is the first plain one.
  ASSERT_EQ(handle.apply(input, output), 1);
  ASSERT_EQ(handle.apply(input, output), 1);

  // Taken after the two warm-up frames, so what they built belongs to the baseline and only growth
  // in steady frames shows.
  const sw::test::LiveObjects before = sw::test::liveObjects();
  allocations = 0;
  counting = true;
  int results = 0;
  // Each successful apply adds 1, so three good frames give 3. The results are summed and checked
  // after counting stops, because an expectation inside the loop could allocate and spoil the
  // count.
  for (int frame = 0; frame < 3; ++frame) results += handle.apply(input, output);
  counting = false;
  EXPECT_EQ(results, 3);
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(sw::test::liveObjects(), before);
}

// Refuses 5888 bytes in the first round and 11776 in the second, each with a fresh converter, so
// that either buffer's failure is met alone.
TEST(Allocation, AHostBufferThatCannotBeAllocatedFailsTheBuild) {
  // statsHalf is 2944 half floats, statsFloat 2944 floats.
  for (const std::size_t bytes : {std::size_t{2944 * 2}, std::size_t{2944 * 4}}) {
    SCOPED_TRACE(testing::Message() << bytes << " bytes refused");
    StereoConv converter(0, 0, 100);
    // The baseline includes what the constructor made, since releaseResources must lead back to a
    // constructed converter, not to an empty one.
    const sw::test::LiveObjects constructed = sw::test::liveObjects();
    const int effects = sw::test::callCount(sw::test::Op::CreateEffect);
    refusedNothrowBytes = bytes;
    const bool built = converter.initResources(24, 14, 24, 14);
    // Disarmed before the checks, so the refusal covers initResources alone.
    refusedNothrowBytes = 0;
    EXPECT_FALSE(built);
    EXPECT_EQ(sw::test::callCount(sw::test::Op::CreateEffect), effects) << "the build stops at the textures";
    // The failed build may leave some resources behind; releasing must cope with such a partial
    // set.
    converter.releaseResources();
    test::expectNoResources(converter);
    EXPECT_EQ(sw::test::liveObjects(), constructed);
  }
}

TEST(Allocation, ApplyBeginFailsCleanlyWhenTheConverterCannotBeAllocated) {
  const sw::test::LiveObjects before = sw::test::liveObjects();
  const int services = sw::test::callCount(sw::test::Op::ServiceBegin);
  // A recognisable non-null address: if the handle still holds it afterwards, the failed call did
  // not write to its out-parameter, not even a null.
  void* const untouched = &refusedNothrowBytes;
  void* handle = untouched;
  // Takes effect only if the converter is requested through a non-throwing new of exactly this
  // size.
  refusedNothrowBytes = sizeof(StereoConv);
  const int result = roVI3D_ApplyBegin(&handle, 0, 0, 100);
  refusedNothrowBytes = 0;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(handle, untouched);
  EXPECT_EQ(sw::test::callCount(sw::test::Op::ServiceBegin), services) << "no service without a converter";
  EXPECT_EQ(sw::test::liveObjects(), before);
}

} // namespace
