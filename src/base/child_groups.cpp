#include "base/child_groups.h"

#include <algorithm>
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
  std::vector<pid_t> leaders;
  bool ending = false;
};

Groups& groups() {
  static Groups* g = new Groups;  // never destroyed: used until the process ends
  return *g;
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void trackChildGroup(pid_t pid) {
  Groups& g = groups();
  std::lock_guard lock(g.mu);
  if (g.ending) {
    ::kill(-pid, SIGKILL);
    return;
  }
  g.leaders.push_back(pid);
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
  std::lock_guard lock(g.mu);
  g.ending = true;
  for (pid_t pid : g.leaders) ::kill(-pid, SIGKILL);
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
