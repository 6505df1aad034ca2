#pragma once

#include <sys/types.h>

namespace tovana {

// The process groups of the programs that runCaptured started and has not
// reaped yet, so that they end with this process: each runs in a group of
// its own, out of reach of the terminal's signals.

// Records the group that pid leads. Once endChildGroups has run, the group is
// killed at once instead.
void trackChildGroup(pid_t pid);

// Forgets the group of pid once its leader has been reaped.
void untrackChildGroup(pid_t pid);

// Kills every recorded group (SIGKILL), and every group recorded later.
void endChildGroups();

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (each unless it is ignored
// when this is called) end the recorded groups first, then this process as the
// signal would have. Blocks those signals in the calling thread and in every
// thread it starts later, and waits for them on a thread of its own: call it
// before any other thread exists.
void endChildGroupsOnSignals();

}  // namespace tovana
