#include "sway_wayland.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/process.h"
#include "devices_wayland.h"
#include "support/temp_dir.h"

namespace tovana::test {
namespace {

// sway refuses to run as root: it runs as nobody then.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// A Unix socket's path holds at most 107 bytes: a base folder this long
// leaves room for "/tovana-sway-XXXXXX/run/sway-ipc.<uid>.<pid>.sock".
constexpr size_t kMaxBase = 50;

// True when others may pass through every folder from / down to path.
bool traversableByOthers(const std::filesystem::path& path) {
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

// A fresh folder for sway's files: under TMPDIR when its path is short and
// open to nobody, else under /tmp.
std::string makeFolder() {
  std::vector<std::string> bases;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && *tmpdir) bases.push_back(tmpdir);
  bases.push_back("/tmp");
  for (const std::string& base : bases) {
    if (base.size() > kMaxBase || (::geteuid() == 0 && !traversableByOthers(base))) continue;
    std::string pattern = base + "/tovana-sway-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      ::chmod(pattern.c_str(), 0755);
      return pattern;
    }
  }
  return {};
}

std::string configFor(const std::vector<OutputSpec>& outputs) {
  std::string config =
      "xwayland disable\n"
      "default_border none\n"
      "default_floating_border none\n"
      "gaps inner 0\n"
      "gaps outer 0\n"
      "focus_follows_mouse no\n"
      "mouse_warping none\n";
  for (size_t i = 0; i < outputs.size(); ++i) {
    const OutputSpec& o = outputs[i];
    config += fmt::format("output HEADLESS-{} resolution {}x{} position {} {}\n", i + 1, o.width,
                          o.height, o.x, o.y);
  }
  return config;
}

// The name of a socket in dir that starts with prefix and ends with suffix, or "".
std::string socketNamed(const std::string& dir, const std::string& prefix,
                        const std::string& suffix) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix) && e.is_socket(ec)) return name;
  }
  return {};
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

Sway::Sway(std::vector<OutputSpec> outputs) {
  const char* pathVar = std::getenv("PATH");
  const std::string path = pathVar ? pathVar : "/usr/bin:/bin";
  const std::string sway = findInPath("sway", path);
  swaymsg_ = findInPath("swaymsg", path);
  if (sway.empty() || swaymsg_.empty()) {
    ADD_FAILURE() << "sway is not installed (Debian package sway; ./dev test installs it)";
    return;
  }
  folder_ = makeFolder();
  if (folder_.empty()) {
    ADD_FAILURE() << "no folder for sway: " << std::strerror(errno);
    return;
  }
  runtimeDir_ = folder_ + "/run";
  const bool root = ::geteuid() == 0;
  if (::mkdir(runtimeDir_.c_str(), 0700) != 0 ||
      (root && ::chown(runtimeDir_.c_str(), kNobody, kNoGroup) != 0)) {
    ADD_FAILURE() << "sway's runtime folder " << runtimeDir_ << ": " << std::strerror(errno);
    return;
  }
  const std::string config = folder_ + "/config";
  writeFile(config, configFor(outputs));
  const std::string log = folder_ + "/log";
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFd < 0) {
    ADD_FAILURE() << "sway's log " << log << ": " << std::strerror(errno);
    return;
  }

  // Everything the child needs is made before fork: it only calls what is safe there.
  std::vector<std::string> args = {sway, "-c", config};
  std::vector<std::string> env = {
      "PATH=" + path,
      "HOME=" + runtimeDir_,
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "WLR_BACKENDS=headless",
      "WLR_LIBINPUT_NO_DEVICES=1",
      "WLR_RENDERER=pixman",
      "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs.size()),
  };
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();

  const auto started = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    ::setpgid(0, 0);
    if (root &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    // After the change of user, which clears it: sway goes when the test does.
    // SIGKILL: sway loses a SIGTERM that comes while it starts.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(logFd);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  // (Also in the parent, so that a kill of the group cannot miss it.)
  ::setpgid(pid_, pid_);

  // Ready: the Wayland socket is there, the IPC socket answers, every output is there.
  std::string outputsSeen;
  const auto deadline = started + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "sway ended at start (status " << status << "):\n" << readFile(log);
      return;
    }
    if (display_.empty()) display_ = socketNamed(runtimeDir_, "wayland-", "");
    if (ipcSocket_.empty()) {
      const std::string ipc = socketNamed(runtimeDir_, "sway-ipc.", ".sock");
      if (!ipc.empty()) ipcSocket_ = runtimeDir_ + "/" + ipc;
    }
    if (!display_.empty() && !ipcSocket_.empty()) {
      const RunResult r = runCaptured(swaymsg_, {"-s", ipcSocket_, "-r", "-t", "get_outputs"},
                                      std::chrono::seconds(2));
      outputsSeen = r.output + (r.failure ? " (" + r.failure->text() + ")" : "");
      if (!r.failure && count(r.output, "\"name\": \"HEADLESS-") == outputs.size()) {
        devices_ = std::make_unique<WlrootsDevices>(socketPath());
        ready_ = true;
        startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "sway was not ready in 10 s (socket \"" << display_ << "\", IPC \"" << ipcSocket_
                << "\", outputs: " << outputsSeen << "); its messages:\n"
                << readFile(log);
}

Sway::~Sway() {
  devices_.reset();
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    // Bounded: what has not ended in 5 s is killed. sway stays a zombie
    // until the end (WNOWAIT), so its group's number cannot be taken meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      siginfo_t info{};
      const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if ((r == 0 && info.si_pid == pid_) || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // sway itself if it is still there, and whatever it started in its group.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool Sway::running() const {
  if (!ready_ || pid_ <= 0) return false;
  // Left to reap in the destructor: an ended sway is a zombie until then.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

std::string Sway::socketPath() const { return runtimeDir_ + "/" + display_; }

std::vector<std::string> Sway::environment() const {
  return {"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=" + display_};
}

std::string Sway::message(const std::vector<std::string>& args) const {
  if (ipcSocket_.empty()) {
    ADD_FAILURE() << "swaymsg without a running sway";
    return {};
  }
  std::vector<std::string> all = {"-s", ipcSocket_};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult r = runCaptured(swaymsg_, all, std::chrono::seconds(5));
  if (r.failure) {
    ADD_FAILURE() << "swaymsg " << fmt::format("{}", fmt::join(args, " ")) << ": "
                  << r.failure->text() << ": " << r.output;
  }
  return r.output;
}

}  // namespace tovana::test
