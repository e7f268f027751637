// Once sizes are steady, draws allocate nothing: no per-draw containers,
// scratch or worker start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/platform/device_fixture.h"
#include "tests/platform/programs_for_tests.h"

namespace {
// The replaced operators below count only while this is set, so the test can let a first frame
// allocate freely and measure just the frames after it. Both variables are atomic because an
// allocation may happen on a worker thread as well as on the test's own.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Every replaced operator new ends here. The forms without an alignment pass 0, which takes the
// malloc branch.
void* allocate(std::size_t bytes, std::size_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for exhaustion below, while operator new has to
  // return a non-null pointer even for zero bytes.
  if (bytes == 0) bytes = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become (100 +
  // 63) / 64 * 64 = 128.
  void* memory = alignment <= alignof(std::max_align_t)
                     ? std::malloc(bytes)
                     : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (!memory) throw std::bad_alloc();
  return memory;
}

// The nothrow operators are noexcept, so an escaping bad_alloc would end the program; it becomes
// the null they report failure with.
void* allocateOrNull(std::size_t bytes) noexcept {
  try {
    return allocate(bytes, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

} // namespace

// Counting replacements for the global allocation functions of this test
// program.
void* operator new(std::size_t bytes) { return allocate(bytes, 0); }
void* operator new[](std::size_t bytes) { return allocate(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return allocate(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocate(bytes, static_cast<std::size_t>(alignment));
}
// The nothrow forms too, or theirs would hand memory to this delete.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
// Memory from malloc and from aligned_alloc both goes back through free, so the deletes can ignore
// size and alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace sw::testing {
namespace {

using SteadyState = DeviceTest;

// Each frame switches between two targets that differ in size and format, so a buffer rebuilt
// whenever the target changes would show up in the count.
TEST_F(SteadyState, RepeatedDrawsAllocateNothing) {
  bindQuad();
  Ref<IDirect3DTexture9> large = target(256, 128), small = target(7, 3, D3DFMT_A16B16G16R16F);
  Ref<IDirect3DTexture9> source = target(16, 16);
  device->SetTexture(0, source.get());
  for (const test::DeviceOptions& options :
       {test::DeviceOptions{4, test::ProgramPath::Fast}, test::DeviceOptions{4, test::ProgramPath::Reference}}) {
    test::configureDevice(device.get(), options);
    const auto frame = [&] {
      bindTarget(0, large.get());
      EXPECT_EQ(draw(kMix), D3D_OK);
      bindTarget(0, small.get());
      EXPECT_EQ(draw(kMix), D3D_OK);
    };
    frame(); // first use: workers, buffers and scratch come into being
    allocations = 0;
    counting = true;
    // The count sees allocations; the volatile keeps the compiler from
    // eliding the pair.
    int* volatile sentinel = new int(0);
    delete sentinel;
    for (int i = 0; i < 3; ++i) frame();
    counting = false;
    // Exactly the sentinel: 0 would mean the counting operators are not in use, more than 1 that
    // one of the six draws allocated.
    EXPECT_EQ(allocations.load(), 1);
  }
}

} // namespace
} // namespace sw::testing
