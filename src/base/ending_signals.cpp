#include "base/ending_signals.h"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tovana {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void onEndingSignals(void (*first)()) {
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
  auto watch = [set, first] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {}
    first();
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
    // No thread to wait on them: the signals act as before, without first.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace tovana
