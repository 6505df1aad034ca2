#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>

namespace tovana {

// The process groups of the programs that runCaptured started and has not
// reaped yet, so that they end with this process: each runs in a group of
// its own, out of reach of the terminal's signals.

// Starts a child with start, which returns the pid of a child that leads a
// group of its own or an errno, and records that group in the same step:
// endChildGroups waits for a start under way, so no group slips past it.
// Once endChildGroups has run, nothing is started (ECANCELED).
std::expected<pid_t, int> startChildGroup(const std::function<std::expected<pid_t, int>()>& start);

// Forgets the group of pid once its leader has been reaped.
void untrackChildGroup(pid_t pid);

// Kills every recorded group (SIGKILL), including those of starts under way,
// which it waits for; then runs the steps added with afterChildGroupsEnd.
void endChildGroups();

// Has endChildGroups run step once the groups are killed: to remove what
// their programs used, such as files. Each step runs once, in the order added.
void afterChildGroupsEnd(std::function<void()> step);

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT (each unless it is ignored
// when this is called) end the recorded groups first, then this process as the
// signal would have. Blocks those signals in the calling thread and in every
// thread it starts later, and waits for them on a thread of its own: call it
// before any other thread exists.
void endChildGroupsOnSignals();

}  // namespace tovana
