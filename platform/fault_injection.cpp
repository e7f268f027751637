// Fault injection, live-object accounting and traffic counts behind
// platform/test_hooks.h.
#include "platform/fault_injection.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace sw::test {
namespace {

// Gives each Op value below Count a slot of its own in the table of faults.
constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Count);

// An armed fault: the call whose count reaches `failAt` fails; every call
// fails while `failAlways` holds.
struct FaultState {
  std::atomic<int> calls{0};
  // A call number on the same scale as `calls`, not a countdown; 0 means that nothing is armed.
  std::atomic<int> failAt{0};
  std::atomic<bool> failAlways{false};
};

std::array<FaultState, kOpCount>& faults() {
  // Built on first use, so a call made during static initialization finds it ready.
  static std::array<FaultState, kOpCount> states;
  return states;
}

// Does no range check; callers test validOp first.
FaultState& faultOf(Op op) { return faults()[static_cast<std::size_t>(op)]; }

bool validOp(Op op) { return static_cast<std::size_t>(op) < kOpCount; }

std::atomic<long> liveObjectCount{0};
std::atomic<long> liveReferenceCount{0};
std::atomic<long> liveServiceCount{0};
std::atomic<long long> trafficRead{0};
std::atomic<long long> trafficWritten{0};

} // namespace

void failNthCall(Op op, int nth) {
  if (!validOp(op)) return;
  FaultState& state = faultOf(op);
  state.failAlways = false;
  // With 5 calls counted and nth 2, failAt becomes 7, the second call from now. Zero or less
  // disarms.
  state.failAt = nth > 0 ? state.calls.load() + nth : 0;
}

// Lasts until clearFaults, or until failNthCall for the same operation.
void failAllCalls(Op op) {
  if (!validOp(op)) return;
  faultOf(op).failAlways = true;
}

// Restarts the call counts as well, but leaves the live-object and traffic totals alone.
void clearFaults() {
  for (FaultState& state : faults()) {
    state.calls = 0;
    state.failAt = 0;
    state.failAlways = false;
  }
}

int callCount(Op op) { return validOp(op) ? faultOf(op).calls.load() : 0; }

// The three counts are loaded one after another, so they may not belong to one moment while other
// threads run.
LiveObjects liveObjects() {
  LiveObjects live;
  live.objects = liveObjectCount.load();
  live.references = liveReferenceCount.load();
  live.services = liveServiceCount.load();
  return live;
}

DeviceTraffic deviceTraffic() { return {trafficRead.load(), trafficWritten.load()}; }

namespace detail {

bool shouldFail(Op op) {
  if (!validOp(op)) return false;
  FaultState& state = faultOf(op);
  // fetch_add gives the count before this call, hence the + 1: after 6 calls this is number 7.
  // Failing calls are counted too.
  const int call = state.calls.fetch_add(1) + 1;
  if (state.failAlways) return true;
  const int failAt = state.failAt.load();
  if (failAt != 0 && call == failAt) {
    state.failAt = 0; // one-shot: later calls succeed again
    return true;
  }
  return false;
}

void registerObject(long references) {
  liveObjectCount.fetch_add(1);
  liveReferenceCount.fetch_add(references);
}

void unregisterObject(long remainingReferences) {
  liveObjectCount.fetch_sub(1);
  // Takes off the references still held at the end, which no dropReference call has removed.
  liveReferenceCount.fetch_sub(remainingReferences);
}

void addReference() { liveReferenceCount.fetch_add(1); }
void dropReference() { liveReferenceCount.fetch_sub(1); }

void addTraffic(long long bytesRead, long long bytesWritten) {
  // Relaxed order is enough for plain totals, as no other data is published through them.
  trafficRead.fetch_add(bytesRead, std::memory_order_relaxed);
  trafficWritten.fetch_add(bytesWritten, std::memory_order_relaxed);
}

void registerService() { liveServiceCount.fetch_add(1); }
void unregisterService() { liveServiceCount.fetch_sub(1); }

} // namespace detail
} // namespace sw::test
