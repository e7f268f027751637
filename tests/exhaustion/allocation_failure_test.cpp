// Memory exhaustion through the exported functions: every allocation of
// roVI3D_ApplyBegin, of a first frame and of a change of size is made to fail
// in turn, once or from then on. Each call returns 0 or 1 and throws
// nothing, nothing it made outlives the converter, and once memory is back
// the converter gives the frame a fresh converter gives.
//
// Every allocation function of this test program goes through the
// replacements below: allocation number failAt (counted from the start of
// the program) fails, and with failFrom every one from that number on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "api/ze2Zez3OZarozo.h"
#include "platform/test_hooks.h"
#include "tests/support/bitmaps.h"

namespace {

std::atomic<long> allocationCount{0};
std::atomic<long> failAt{0};   // 0: none
std::atomic<long> failFrom{0}; // 0: none
std::atomic<long> refusals{0};
std::atomic<long> liveAllocations{0};

bool refuses() {
  const long n = allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
  const long at = failAt.load(std::memory_order_relaxed);
  const long from = failFrom.load(std::memory_order_relaxed);
  if ((at != 0 && n == at) || (from != 0 && n >= from)) {
    refusals.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void* allocate(std::size_t bytes, std::size_t alignment) noexcept {
  if (refuses()) return nullptr;
  if (bytes == 0) bytes = 1;
  void* memory = alignment <= alignof(std::max_align_t)
                     ? std::malloc(bytes)
                     : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (memory != nullptr) liveAllocations.fetch_add(1, std::memory_order_relaxed);
  return memory;
}

void* allocateOrThrow(std::size_t bytes, std::size_t alignment) {
  if (void* memory = allocate(bytes, alignment)) return memory;
  throw std::bad_alloc();
}

void release(void* memory) noexcept {
  if (memory == nullptr) return;
  liveAllocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(memory);
}

} // namespace

void* operator new(std::size_t bytes) { return allocateOrThrow(bytes, 0); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t a) { return allocateOrThrow(bytes, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t bytes, std::align_val_t a) {
  return allocateOrThrow(bytes, static_cast<std::size_t>(a));
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes, 0); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(bytes, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(bytes, static_cast<std::size_t>(a));
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }

namespace sw::test {
bool operator==(const LiveObjects& a, const LiveObjects& b) {
  return a.objects == b.objects && a.references == b.references && a.services == b.services;
}
} // namespace sw::test

namespace {

constexpr int kOutputMode = 4;
constexpr unsigned kDepth = 100;

struct Size {
  int width, height;
};

// The two sizes the converter goes through: a first one, and a change to
// another input and output size.
constexpr Size kFirstInput{64, 36}, kFirstOutput{64, 36};
constexpr Size kSecondInput{48, 30}, kSecondOutput{96, 30};

test::Bitmap picture(Size size) {
  test::Bitmap image(size.width, size.height);
  image.fillRandom(7);
  return image;
}

int apply(void* handle, const test::Bitmap& input, test::Bitmap& output) {
  void* address = output.data();
  return roVI3D_Apply(handle, input.data(), &address);
}

// What a fresh converter gives for the picture of `input` size, repeated:
// from the second frame on the previous frame is the same picture.
test::Bitmap expectedOutput(Size input, Size output) {
  void* handle = nullptr;
  EXPECT_EQ(roVI3D_ApplyBegin(&handle, kOutputMode, 0, kDepth), 1);
  test::Bitmap result(output.width, output.height);
  const test::Bitmap frame = picture(input);
  EXPECT_EQ(apply(handle, frame, result), 1);
  EXPECT_EQ(apply(handle, frame, result), 1);
  roVI3D_ApplyEnd(handle);
  return result;
}

enum class Exhaustion { OneAllocation, FromThenOn };

struct Tally {
  int cases = 0;
  int failedCalls = 0; // calls that returned 0
};

// Runs `setup` and then `step` with allocation n of `step` refused, for
// n = 1, 2, ... until `step` runs through with nothing refused. After each
// case two good frames of `input` size convert, the second as a fresh
// converter gives it, and once the converter is ended the platform objects
// and the allocations are as before.
Tally failEachAllocation(const std::function<void(void*&)>& setup, const std::function<int(void*&)>& step,
                         Exhaustion exhaustion, Size input, Size output) {
  const test::Bitmap frame = picture(input);
  const test::Bitmap expected = expectedOutput(input, output);
  Tally tally;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    const sw::test::LiveObjects objectsBefore = sw::test::liveObjects();
    const long allocationsBefore = liveAllocations.load();
    void* handle = nullptr;
    setup(handle);

    refusals = 0;
    const long start = allocationCount.load();
    (exhaustion == Exhaustion::OneAllocation ? failAt : failFrom) = start + n;
    const int result = step(handle);
    failAt = 0;
    failFrom = 0;
    const bool refused = refusals.load() > 0;

    EXPECT_TRUE(result == 0 || result == 1) << result;
    if (result == 0) ++tally.failedCalls;
    if (handle == nullptr) {
      EXPECT_EQ(roVI3D_ApplyBegin(&handle, kOutputMode, 0, kDepth), 1);
    }
    {
      test::Bitmap converted(output.width, output.height);
      EXPECT_EQ(apply(handle, frame, converted), 1);
      EXPECT_EQ(apply(handle, frame, converted), 1);
      EXPECT_TRUE(converted.bytes() == expected.bytes()) << "the frame after memory came back";
    }
    roVI3D_ApplyEnd(handle);

    // Both read before a failure message allocates.
    const sw::test::LiveObjects objectsAfter = sw::test::liveObjects();
    const long allocationsAfter = liveAllocations.load();
    EXPECT_TRUE(objectsAfter == objectsBefore)
        << "platform objects left: " << objectsAfter.objects - objectsBefore.objects << " objects, "
        << objectsAfter.references - objectsBefore.references << " references, "
        << objectsAfter.services - objectsBefore.services << " services";
    EXPECT_EQ(allocationsAfter, allocationsBefore) << "allocations left";
    if (!refused) break;
    ++tally.cases;
    if (testing::Test::HasFailure()) break; // one failing case tells enough
  }
  return tally;
}

void began(void*& handle) { ASSERT_EQ(roVI3D_ApplyBegin(&handle, kOutputMode, 0, kDepth), 1); }

class AllocationFailure : public testing::TestWithParam<Exhaustion> {
 protected:
  static void SetUpTestSuite() {
    // Whatever the process starts once, on the first conversion, is there
    // before any count.
    expectedOutput(kFirstInput, kFirstOutput);
    expectedOutput(kSecondInput, kSecondOutput);
  }
};

TEST_P(AllocationFailure, ApplyBegin) {
  const Tally tally = failEachAllocation(
      [](void*&) {},
      [](void*& handle) {
        void* created = nullptr;
        const int result = roVI3D_ApplyBegin(&created, kOutputMode, 0, kDepth);
        EXPECT_EQ(created == nullptr, result == 0);
        handle = created;
        return result;
      },
      GetParam(), kFirstInput, kFirstOutput);
  EXPECT_GT(tally.cases, 0);
  EXPECT_GT(tally.failedCalls, 0);
  RecordProperty("cases", tally.cases);
}

TEST_P(AllocationFailure, FirstFrame) {
  const test::Bitmap frame = picture(kFirstInput);
  test::Bitmap output(kFirstOutput.width, kFirstOutput.height);
  const Tally tally = failEachAllocation(began, [&](void*& handle) { return apply(handle, frame, output); },
                                         GetParam(), kFirstInput, kFirstOutput);
  EXPECT_GT(tally.cases, 0);
  RecordProperty("cases", tally.cases);
}

TEST_P(AllocationFailure, ChangeOfSize) {
  const test::Bitmap first = picture(kFirstInput);
  const test::Bitmap second = picture(kSecondInput);
  test::Bitmap firstOutput(kFirstOutput.width, kFirstOutput.height);
  test::Bitmap secondOutput(kSecondOutput.width, kSecondOutput.height);
  const Tally tally = failEachAllocation(
      [&](void*& handle) {
        began(handle);
        ASSERT_EQ(apply(handle, first, firstOutput), 1);
      },
      [&](void*& handle) { return apply(handle, second, secondOutput); },
      GetParam(), kSecondInput, kSecondOutput);
  EXPECT_GT(tally.cases, 0);
  EXPECT_GT(tally.failedCalls, 0);
  RecordProperty("cases", tally.cases);
}

INSTANTIATE_TEST_SUITE_P(Exhaustion, AllocationFailure,
                         testing::Values(Exhaustion::OneAllocation, Exhaustion::FromThenOn),
                         [](const testing::TestParamInfo<Exhaustion>& info) {
                           return std::string(info.param == Exhaustion::OneAllocation ? "OneAllocation"
                                                                                      : "FromThenOn");
                         });

} // namespace
