// Every signal that would end the process by default and can be caught (HUP,
// INT, QUIT, PIPE, TERM, XFSZ, USR1, the real-time signals ...) stops a run:
// the handler only records the signal; every stage of the frame loop and
// every blocking read or write looks at it and stops, so the temporary output
// is removed on the way out and the exit status is 128 + the signal.
#pragma once

namespace stereoconv {

// Installs the handlers (without SA_RESTART, so blocking calls return).
// A signal ignored when the tool starts, as under nohup, stays ignored.
void installInterruptHandlers();

// The signal that asked the run to stop, or 0.
int interruptSignal();

// Throws Interrupted when a signal asked the run to stop.
void throwIfInterrupted();

} // namespace stereoconv
