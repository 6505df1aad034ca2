#pragma once

namespace tovana {

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (each unless it is ignored
// when this is called) run first on a thread of their own, then end this
// process as the signal would have. Blocks those signals in the calling
// thread and in every thread it starts later, and waits for them on a thread
// of its own: call it before any other thread exists. Only the first call
// counts.
void onEndingSignals(void (*first)());

}  // namespace tovana
