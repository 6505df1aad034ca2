#include "support/running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/pipe.h"

namespace tovana::test {

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  if (!env.contains("PATH")) {
    const char* path = std::getenv("PATH");
    envStrings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (closeOnExecPipe(in) || closeOnExecPipe(out) || closeOnExecPipe(err)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    pid_ = -1;
    throw std::runtime_error("posix_spawn failed for " + program);
  }
  input_ = in[1];
  reader_ = std::thread([this, o = out[0], e = err[0]] { readAll(o, e); });
}

RunningProgram::~RunningProgram() {
  ::kill(-pid_, SIGKILL);
  int status = 0;
  if (!reaped_) ::waitpid(pid_, &status, 0);
  closeInput();
  reader_.join();  // the pipes end with the group
}

void RunningProgram::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void RunningProgram::signal(int sig) const { ::kill(pid_, sig); }

std::optional<int> RunningProgram::waitForExit(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return status;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void RunningProgram::readAll(int out, int err) {
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      const auto now = Clock::now();
      {
        std::lock_guard lock(mu_);
        if (i == 1) {
          err_.append(buf, static_cast<size_t>(n));
          continue;
        }
        partial_.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
          lines_.push_back({partial_.substr(0, end), now});
          partial_.erase(0, end + 1);
        }
      }
      changed_.notify_all();
    }
  }
  ::close(out);
  ::close(err);
}

std::optional<RunningProgram::Clock::time_point> RunningProgram::waitForLine(
    std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  std::optional<Clock::time_point> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const Line& line : lines_) {
      if (line.text.find(text) != std::string::npos) {
        found = line.read;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string RunningProgram::output() const {
  std::lock_guard lock(mu_);
  std::string all;
  for (const Line& line : lines_) all += line.text + "\n";
  return all + partial_ + err_;
}

}  // namespace tovana::test
