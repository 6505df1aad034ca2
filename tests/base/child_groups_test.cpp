// Ending the recorded child groups while another thread is starting a child:
// the new group is ended too, and once ending has begun nothing starts.
// Each case runs in a process of its own: ending cannot be undone.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/child_groups.h"

namespace tovana {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child that leads a group of its own and sleeps.
std::expected<pid_t, int> startSleeper() {
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // as the child does: either call makes the group
  return pid;
}

// How pid ended: the signal that killed it, 0 otherwise, -1 when it still
// runs after the bound (it is then killed here).
int endingSignal(pid_t pid, std::chrono::milliseconds bound = 5s) {
  const auto until = Clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// endChildGroups on another thread while a child has been started but its
// group not yet recorded: the ending waits for the record, then kills it.
int endingDuringAStart() {
  std::atomic<bool> startReturned = false;
  bool startOverFirst = false;
  std::promise<void> ended;
  std::future<void> endedSeen = ended.get_future();
  std::thread ender;
  pid_t child = -1;

  auto pid = startChildGroup([&]() -> std::expected<pid_t, int> {
    auto started = startSleeper();
    if (!started) return started;
    child = *started;
    ender = std::thread([&] {
      endChildGroups();
      startOverFirst = startReturned.load();
      ended.set_value();
    });
    // A signal's ending runs in between: give it every chance to finish
    // before this start is over.
    endedSeen.wait_for(200ms);
    startReturned = true;
    return started;
  });
  if (ender.joinable()) ender.join();
  if (!pid) {
    std::fprintf(stderr, "start failed: errno %d\n", pid.error());
    return 1;
  }
  const int sig = endingSignal(child);
  std::fprintf(stderr, "the start was over when ending returned: %d, child ended by signal %d\n",
               startOverFirst, sig);
  return startOverFirst && sig == SIGKILL ? 0 : 1;
}

// Once ending has begun, a start is refused without running.
int startAfterTheEnd() {
  endChildGroups();
  bool ran = false;
  auto pid = startChildGroup([&]() -> std::expected<pid_t, int> {
    ran = true;
    return startSleeper();
  });
  if (pid) ::kill(-*pid, SIGKILL);
  std::fprintf(stderr, "ran: %d, refused with ECANCELED: %d\n", ran, !pid && pid.error() == ECANCELED);
  return !ran && !pid && pid.error() == ECANCELED ? 0 : 1;
}

TEST(ChildGroups, EndingWaitsForAStartUnderWayAndKillsItsGroup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(endingDuringAStart()), ::testing::ExitedWithCode(0), "");
}

TEST(ChildGroups, NothingStartsOnceEndingHasBegun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(startAfterTheEnd()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovana
