#include "base/child_groups.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <vector>

#include "base/ending_signals.h"

namespace tovana {

namespace {

struct Groups {
  std::mutex mu;
  std::condition_variable started;  // a start has ended: starting went down
  std::vector<pid_t> leaders;
  std::vector<std::function<void()>> afterEnd;
  int starting = 0;  // starts under way, their groups not yet recorded
  bool ending = false;
};

Groups& groups() {
  static Groups* g = new Groups;  // never destroyed: used until the process ends
  return *g;
}

}  // namespace

std::expected<pid_t, int> startChildGroup(const std::function<std::expected<pid_t, int>()>& start) {
  Groups& g = groups();
  {
    std::lock_guard lock(g.mu);
    if (g.ending) return std::unexpected(ECANCELED);
    ++g.starting;
  }
  // The child runs from here on; until it is recorded below, endChildGroups
  // waits for it rather than miss it.
  std::expected<pid_t, int> pid = start();
  std::lock_guard lock(g.mu);
  if (pid) {
    if (g.ending) {
      ::kill(-*pid, SIGKILL);
    } else {
      g.leaders.push_back(*pid);
    }
  }
  --g.starting;
  g.started.notify_all();
  return pid;
}

void untrackChildGroup(pid_t pid) {
  Groups& g = groups();
  std::lock_guard lock(g.mu);
  // A reaped leader's number could in principle be reused at once; forgetting
  // it right after the reap keeps that window as short as it can be.
  auto it = std::find(g.leaders.begin(), g.leaders.end(), pid);
  if (it != g.leaders.end()) g.leaders.erase(it);
}

void endChildGroups() {
  Groups& g = groups();
  std::unique_lock lock(g.mu);
  g.ending = true;
  for (pid_t pid : g.leaders) ::kill(-pid, SIGKILL);
  // Each start under way kills its own group when it sees ending; a spawn
  // takes no longer than a fork and an exec.
  g.started.wait(lock, [&g] { return g.starting == 0; });
  std::vector<std::function<void()>> steps;
  steps.swap(g.afterEnd);
  lock.unlock();
  for (auto& step : steps) step();
}

void afterChildGroupsEnd(std::function<void()> step) {
  Groups& g = groups();
  std::lock_guard lock(g.mu);
  g.afterEnd.push_back(std::move(step));
}

void endChildGroupsOnSignals() { onEndingSignals(endChildGroups); }

}  // namespace tovana
