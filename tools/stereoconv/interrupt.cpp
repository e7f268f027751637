#include "tools/stereoconv/interrupt.h"

#include <atomic>
#include <csignal>

#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void recordSignal(int signalNumber) { receivedSignal.store(signalNumber); }

} // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int interruptSignal() { return receivedSignal.load(); }

void throwIfInterrupted() {
  if (const int signalNumber = interruptSignal()) throw Interrupted(signalNumber);
}

} // namespace stereoconv
