// SIGINT and SIGTERM stop a run: the handler only records the signal; every
// stage of the frame loop and every blocking read or write looks at it and
// stops, so the temporary output is removed on the way out.
#pragma once

namespace stereoconv {

// Installs the handlers (without SA_RESTART, so blocking calls return) and
// ignores SIGPIPE, so a closed pipe shows as a write error.
void installInterruptHandlers();

// The signal that asked the run to stop, or 0.
int interruptSignal();

// Throws Interrupted when a signal asked the run to stop.
void throwIfInterrupted();

} // namespace stereoconv
