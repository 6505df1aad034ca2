#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/child_groups.h"
#include "base/pipe.h"
#include "base/scope_exit.h"

extern char** environ;

namespace tovana {

namespace {

using Clock = std::chrono::steady_clock;

// "killed", "terminated", … as the system names the signal, without the
// number that some systems append ("Terminated: 15" on macOS).
std::string signalName(int sig) {
  const char* name = ::strsignal(sig);
  if (!name) return "signal " + std::to_string(sig);
  std::string out(name);
  const std::string number = ": " + std::to_string(sig);
  if (out.ends_with(number)) out.resize(out.size() - number.size());
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::optional<Error> statusFailure(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Error("signal: " + signalName(WTERMSIG(status)));
  return Error("wait status " + std::to_string(status));
}

void waitFor(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Waits for pid until the deadline; false when it is still running then.
bool waitUntil(pid_t pid, int& status, Clock::time_point deadline) {
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return true;
    if (w < 0 && errno != EINTR) return true;  // not ours to wait for any more
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(50));
  }
}

// Spawns program in a process group of its own with stdin on /dev/null and
// stdout and stderr on outFd. Returns the pid or the errno.
std::expected<pid_t, int> spawn(const std::string& program, const std::vector<std::string>& args,
                                int outFd) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outFd, 2);

  // A group of its own so that a time-out reaches everything it started;
  // default signal handling and no blocked signals, whatever this process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  // Only what the actions above give: not a pipe end that another thread has
  // opened and not yet marked close-on-exec (no pipe2 there).
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace

RunResult runCaptured(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
  RunResult result;
  const Clock::time_point deadline = Clock::now() + timeout;

  // Close-on-exec, so programs that other threads start at the same time do
  // not inherit the write end and hold the pipe open.
  int fds[2];
  if (closeOnExecPipe(fds) != 0) {
    result.failure = Error(std::string("pipe: ") + std::strerror(errno));
    return result;
  }
  // Ended with this process; forgotten once reaped, on every way out below.
  auto pid = startChildGroup([&] { return spawn(program, args, fds[1]); });
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    result.failure = Error("fork/exec " + program + ": " + std::strerror(pid.error()));
    return result;
  }
  const ScopeExit untrack([pid = *pid] { untrackChildGroup(pid); });

  // Read until every writer is gone or the time is up.
  bool timedOut = false;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);

  int status = 0;
  // The output is closed; the program may still be running with it closed.
  if (!timedOut && !waitUntil(*pid, status, deadline)) timedOut = true;
  if (timedOut) {
    // The whole group: a child it started may hold the output open as well.
    ::kill(-*pid, SIGKILL);
    waitFor(*pid, status);
    // The program itself may have ended in time while a child kept the
    // output open; either way the run did not finish in time.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      result.failure = Error("signal: killed");
    } else {
      result.failure = Error("killed at the time-out: the output was still open");
    }
    return result;
  }
  result.failure = statusFailure(status);
  return result;
}

}  // namespace tovana
