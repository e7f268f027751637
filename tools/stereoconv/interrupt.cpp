#include "tools/stereoconv/interrupt.h"

#include <atomic>
#include <csignal>

#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void recordSignal(int signalNumber) {
  // The first signal names the stop; a later one must not change it.
  int none = 0;
  receivedSignal.compare_exchange_strong(none, signalNumber);
}

// The signals whose default action ends the process and that can be caught,
// less those raised by a fault in the program itself (SEGV, BUS, FPE, ILL,
// TRAP, SYS, ABRT), after which it cannot go on to clean up. A write to a
// closed pipe raises PIPE and then fails with EPIPE; past the file size limit
// XFSZ and EFBIG: either way the run stops as the signal would stop it.
constexpr int kStoppingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                    SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

void stopOn(int signalNumber) {
  struct sigaction previous {};
  if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signalNumber, &action, nullptr);
}

} // namespace

void installInterruptHandlers() {
  for (const int signalNumber : kStoppingSignals) stopOn(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) stopOn(signalNumber);
}

int interruptSignal() { return receivedSignal.load(); }

void throwIfInterrupted() {
  if (const int signalNumber = interruptSignal()) throw Interrupted(signalNumber);
}

} // namespace stereoconv
