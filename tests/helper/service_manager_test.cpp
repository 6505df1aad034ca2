// The built program run as the site helper the way launchd and systemd run it:
// in a session of its own with no terminal, standard input closed or at its
// end, standard output and error appended to a log file. Every line reaches
// the log whole, and SIGTERM (how both stop a service) ends the program and
// every adb command it started at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "helper/messages.h"
#include "settings/config.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using helper::kHello;
const std::string kGreeting =
    "✓ Site helper “Lobby Mac” (Main Street) is online. Keep this window open; TVs added in the "
    "dashboard will be installed from here.";

// A TV that does everything asked of it at once, except where "$B/<command>-<ip>"
// takes a command over (a shell snippet); "$B" is the test's folder.
constexpr const char* kAdb = R"(B=@B@
ip=${2%:*}
[ "$1" = -s ] && cmd=$3 || cmd=$1
if [ -f "$B/$cmd-$ip" ]; then . "$B/$cmd-$ip"; exit; fi
case "$cmd" in
  connect) echo "connected to $2" ;;
  get-state) echo device ;;
  install) echo Success ;;
  shell) case "$4" in getprop) echo 11 ;; esac ;;
esac
)";

// What standard input is when the service manager starts the program.
enum class Stdin { closed, devNull };

// The value of a JSON text member in one of the program's flat messages.
std::string member(const std::string& message, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const size_t at = message.find(start);
  if (at == std::string::npos) return "";
  const size_t from = at + start.size();
  return message.substr(from, message.find('"', from) - from);
}

std::multiset<std::string> lineSet(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

class HelperUnderServiceManager : public ::testing::TestWithParam<Stdin> {
 protected:
  HelperUnderServiceManager() {
    std::filesystem::create_directories(dir_ / "bin");
    std::string adb = kAdb;
    adb.replace(adb.find("@B@"), 3, "'" + dir_.path() + "'");
    test::writeScript(dir_ / "bin/adb", adb);
    // A token saved by an earlier run at the terminal: the service starts the
    // helper without a code.
    std::filesystem::create_directories(settingsDir());
    test::writeFile(settingsDir() + "/config.json", R"({"helperToken":"tok-1"})");
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
    fifo_ = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

  ~HelperUnderServiceManager() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // Whatever the outcome, no adb command of the test goes on running.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().extension() != ".pid") continue;
      const std::string pid = test::readFile(entry.path());
      if (!pid.empty()) ::kill(-std::stoi(pid), SIGKILL);
    }
    if (fifo_ >= 0) ::close(fifo_);
  }

  // The settings folder, as the program finds it in the environment start()
  // gives it.
  std::string settingsDir() const {
    const std::string config = dir_ / "config";
    return configDir(fixedEnv({{"HOME", dir_.path().c_str()}, {"XDG_CONFIG_HOME", config.c_str()}}));
  }

  // The command of the TV at ip that hangs: it holds the FIFO, says "r" on
  // it, records its process group and starts a child that holds it too.
  void hangOn(const std::string& command, const std::string& ip) {
    test::writeFile(dir_ / (command + "-" + ip),
                    "exec 3>'" + dir_ / "fifo" + "'; printf r >&3; echo $$ > '" + dir_ / (ip + ".pid") +
                        "'\nsleep 60 &\nwait\n");
  }

  // Starts the program as a service manager would. Everything the child
  // needs is made before the fork.
  void start(const test::WsServer& ws, Stdin in) {
    const std::string program = TOVANA_BINARY;
    std::vector<std::string> args = {program, "helper"};
    std::vector<std::string> env = {"TOVANA_SCREENS_URL=" + ws.base(), "HOME=" + dir_.path(),
                                    "XDG_CONFIG_HOME=" + dir_ / "config", "TMPDIR=" + dir_.path(),
                                    "PATH=" + dir_ / "bin" + ":/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = dir_ / "helper.log";

    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setsid();  // no controlling terminal
      // A service manager starts it with SIGPIPE's default, which the test
      // program itself ignores.
      ::signal(SIGPIPE, SIG_DFL);
      ::close(STDIN_FILENO);
      if (in == Stdin::devNull && ::open("/dev/null", O_RDONLY) != STDIN_FILENO) ::_exit(120);
      // Standard output and error opened each on its own, both appending, as
      // launchd opens its StandardOutPath and StandardErrorPath.
      for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        int f = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (f < 0 || ::dup2(f, fd) < 0) ::_exit(121);
        if (f != fd) ::close(f);
      }
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // Reads the FIFO until it has count "r"s; false after the bound.
  bool holdersStarted(size_t count, std::chrono::milliseconds bound = 30s) {
    const auto until = Clock::now() + bound;
    while (seen_.size() < count && Clock::now() < until) {
      char buf[16];
      ssize_t n = ::read(fifo_, buf, sizeof buf);
      if (n > 0) {
        seen_.append(buf, static_cast<size_t>(n));
      } else {
        pollfd p{fifo_, POLLIN, 0};
        ::poll(&p, 1, 20);
      }
    }
    return seen_.size() == count;
  }

  // End of file on the FIFO within the bound: every holder has ended.
  bool holdersEnded(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      char buf[16];
      ssize_t n = ::read(fifo_, buf, sizeof buf);
      if (n == 0) return true;
      pollfd p{fifo_, POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return false;
  }

  // How the program ended, waited for at most bound; nullopt when it still runs.
  std::optional<int> waitEnd(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  test::TempDir dir_;
  int fifo_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
};

TEST_P(HelperUnderServiceManager, LinesReachTheLogWholeAndSigtermEndsEveryAdbCommand) {
  ASSERT_GE(fifo_, 0);
  constexpr int kDone = 8, kHanging = 4;
  std::map<std::string, std::string> ipOf;  // job → TV address
  test::HttpResponse app;
  app.body = "the app";
  test::HttpServer http(test::routes({{"/app.apk", app}}));
  test::WsScript script;
  script.text(kHello);
  for (int i = 0; i < kDone + kHanging; ++i) {
    const bool hangs = i >= kDone;
    const std::string job = "j" + std::to_string(i);
    const std::string ip = (hangs ? "10.0.2." : "10.0.1.") + std::to_string(i);
    if (hangs) hangOn("connect", ip);
    ipOf[job] = ip;
    script.text(helper::installMessage(job, ip, http.url("/app.apk"), 0, ""));
  }
  test::WsServer ws({script});
  // An earlier run's lines stay in front: the log is appended to.
  test::writeFile(dir_ / "helper.log", "an earlier run\n");

  start(ws, GetParam());
  ASSERT_GT(pid_, 0);
  // Each finished job sends four progress lines and its outcome, each
  // hanging one its "Connecting" line.
  ASSERT_TRUE(ws.waitForMessages(0, kDone * 5 + kHanging, 60s)) << test::readFile(dir_ / "helper.log");
  ASSERT_TRUE(holdersStarted(kHanging)) << "only " << seen_.size() << " adb commands hang";
  EXPECT_NE(ws.record(0).handshake.query.find("token=tok-1"), std::string::npos)
      << ws.record(0).handshake.query;

  // A job prints its "✓ done" line after it reported the outcome.
  for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
    const std::string log = test::readFile(dir_ / "helper.log");
    size_t done = 0;
    for (size_t at = 0; (at = log.find("  ✓ done\n", at)) != std::string::npos; ++at) ++done;
    if (done == kDone) break;
    std::this_thread::sleep_for(10ms);
  }

  const auto termAt = Clock::now();
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  const std::optional<int> status = waitEnd(5s);
  ASSERT_TRUE(status.has_value()) << "the program still runs 5 s after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
  EXPECT_TRUE(holdersEnded(5s)) << "an adb command still runs after the program ended";
  EXPECT_LT(Clock::now() - termAt, 3s);

  // The log: the earlier run, the program's opening lines up to the greeting,
  // then exactly the lines of the jobs, in any order, each whole.
  std::vector<std::string> lines;
  {
    std::istringstream text(test::readFile(dir_ / "helper.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "an earlier run");
  auto greeting = std::find(lines.begin(), lines.end(), kGreeting);
  ASSERT_NE(greeting, lines.end()) << test::readFile(dir_ / "helper.log");
  std::vector<std::string> expected;
  for (const auto& [job, ip] : ipOf) {
    expected.push_back("");
    expected.push_back("Installing Tovana Screens on the TV at " + ip);
  }
  for (const std::string& m : ws.record(0).received) {
    const std::string ip = ipOf[member(m, "job")];
    if (m.find("\"type\":\"install-log\"") != std::string::npos) {
      expected.push_back("  [" + ip + "] " + member(m, "msg"));
    } else if (m.find("\"ok\":true") != std::string::npos) {
      expected.push_back("  ✓ done");
    } else {
      ADD_FAILURE() << "a job failed: " << m;
    }
  }
  const auto logged = lineSet(std::vector<std::string>(greeting + 1, lines.end()));
  const auto wanted = lineSet(expected);
  std::vector<std::string> extra, missing;
  std::set_difference(logged.begin(), logged.end(), wanted.begin(), wanted.end(), std::back_inserter(extra));
  std::set_difference(wanted.begin(), wanted.end(), logged.begin(), logged.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty() && missing.empty())
      << "lines in the log but not expected:\n" << ::testing::PrintToString(extra)
      << "\nexpected but not in the log:\n" << ::testing::PrintToString(missing);
}

INSTANTIATE_TEST_SUITE_P(Stdin, HelperUnderServiceManager, ::testing::Values(Stdin::closed, Stdin::devNull),
                         [](const auto& info) { return info.param == Stdin::closed ? "Closed" : "DevNull"; });

}  // namespace
}  // namespace tovana
