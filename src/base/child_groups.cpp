#include "base/child_groups.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

void endChildGroupsOnSignals() {
  static bool started = false;  // only the first call, before other threads, counts
  if (started) return;
  started = true;
  sigset_t set;
  sigemptyset(&set);
  bool any = false;
  for (int sig : kEndingSignals) {
    struct sigaction current {};
    // One the program was told to ignore (nohup, a background job) stays so.
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
    any = true;
  }
  if (!any) return;
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto watch = [set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {}
    endChildGroups();
    // End as the signal would have ended the program, status included.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(sig, &defaults, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  };
  try {
    std::thread(watch).detach();
  } catch (const std::system_error&) {
    // No thread to wait on them: the signals act as before, without the
    // groups.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace tovana
