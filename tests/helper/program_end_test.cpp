// The built program in helper mode when it ends while jobs run (a signal, or
// the service removing the helper), and with few file descriptors: the adb
// commands it started end with it, and no job fails for want of a
// descriptor.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/limits.h"
#include "helper/messages.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using helper::installMessage;
using helper::kHello;

// A TV that does everything asked of it at once; "$B" is the test's folder.
// Commands for the address in $2 may be taken over by "$B/<command>-<ip>".
constexpr const char* kGoodAdb = R"(B=@B@
ip=${2%:*}
[ "$1" = -s ] && cmd=$3 || cmd=$1
if [ -f "$B/$cmd-$ip" ]; then . "$B/$cmd-$ip"; exit; fi
case "$cmd" in
  pair) echo "Successfully paired to $2" ;;
  connect) echo "connected to $2" ;;
  get-state) echo device ;;
  install) echo Success ;;
  shell) case "$4" in getprop) echo 11 ;; esac ;;
esac
)";

class HelperProgramEnd : public ::testing::Test {
 protected:
  HelperProgramEnd() {
    std::filesystem::create_directories(dir_ / "bin");
    std::string adb = kGoodAdb;
    adb.replace(adb.find("@B@"), 3, "'" + dir_.path() + "'");
    test::writeScript(dir_ / "bin/adb", adb);
    app_.body = "the app";
  }

  ~HelperProgramEnd() override {
    // Whatever the outcome, nothing of the test goes on running.
    std::string pid = test::readFile(dir_ / "adb.pid");
    if (!pid.empty()) ::kill(-std::stoi(pid), SIGKILL);
    if (fifo_ >= 0) ::close(fifo_);
  }

  // What one command of the TV at ip does instead (a shell snippet).
  void behave(const std::string& command, const std::string& ip, const std::string& body) {
    test::writeFile(dir_ / (command + "-" + ip), body);
  }

  std::map<std::string, std::string> env(const test::WsServer& ws) const {
    return {{"TOVANA_SCREENS_URL", ws.base()},
            {"HOME", dir_.path()},
            {"XDG_CONFIG_HOME", dir_.path()},
            {"TMPDIR", dir_.path()},
            {"PATH", dir_ / "bin" + ":/usr/bin:/bin"}};
  }

  // The built program started by a shell that first runs limits (ulimit
  // commands): they hold for the program only.
  test::ProgramResult run(const test::WsServer& ws, const std::string& limits = "",
                          std::chrono::milliseconds timeout = 60s) {
    return test::runProgram("/bin/sh", {"-c", limits + "\nexec \"$@\"", "sh", TOVANA_BINARY, "helper", "AB12CD34"},
                            env(ws), "", timeout);
  }

  // A FIFO whose write end the adb commands under test hold: once the test
  // has read their "r", end of file means every one of them has ended.
  void makeFifo() {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fifo_ = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_, 0);
  }

  // A command snippet that holds the FIFO, starts a child that holds it too
  // and records its process group.
  std::string holdFifo() const {
    return "exec 3>'" + dir_ / "fifo" + "'; printf r >&3; echo $$ > '" + dir_ / "adb.pid" +
           "'\nsleep 30 &\n";
  }

  // "r" once, then end of file within the bound: every holder has ended.
  ::testing::AssertionResult holdersEnded(std::chrono::milliseconds bound = 5s) {
    std::string seen;
    const auto until = Clock::now() + bound;
    for (;;) {
      char buf[16];
      ssize_t n = ::read(fifo_, buf, sizeof buf);
      if (n > 0) {
        seen.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && !seen.empty()) {
        if (seen == "r") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "read " << seen;
      } else if (Clock::now() > until) {
        return ::testing::AssertionFailure()
               << (seen.empty() ? "the adb command never started" : "an adb command still runs");
      } else {
        pollfd p{fifo_, POLLIN, 0};
        ::poll(&p, 1, 20);
      }
    }
  }

  test::TempDir dir_;
  test::HttpResponse app_;
  int fifo_ = -1;
};

TEST_F(HelperProgramEnd, SignalEndsTheAdbCommandsOfRunningJobs) {
  makeFifo();
  // The TV's connect command hangs; it interrupts the program itself, as
  // Ctrl-C at the terminal would.
  behave("connect", "10.0.0.7", holdFifo() + "kill -INT $PPID\nwait\n");
  test::HttpServer http(test::routes({{"/app.apk", app_}}));
  test::WsServer ws({test::WsScript().text(kHello).text(installMessage("j1", "10.0.0.7", http.url("/app.apk")))});

  auto result = run(ws);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1) << "ended by the signal\n" << result.out;
  EXPECT_TRUE(holdersEnded());
}

TEST_F(HelperProgramEnd, ExitWhileAJobRunsEndsItsAdbCommand) {
  makeFifo();
  // The first TV's connect hangs. The second TV's pairing waits until the
  // first connect has started, so the service sees the second TV's
  // "Connecting" only then, and removes the helper.
  behave("connect", "10.0.0.7", holdFifo() + "wait\n");
  behave("pair", "10.0.0.8",
         "i=0; while [ ! -s '" + dir_ / "adb.pid" + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
         "echo \"Successfully paired to $2\"\n");
  test::HttpServer http(test::routes({{"/app.apk", app_}}));
  test::WsServer ws({test::WsScript()
                         .text(kHello)
                         .text(installMessage("j1", "10.0.0.7", http.url("/app.apk")))
                         .text(installMessage("j2", "10.0.0.8", http.url("/app.apk"), 37000))
                         .waitFor(3)  // j1 connecting; j2 pairing and connecting
                         .close(4005)});

  auto result = run(ws);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("helper code isn't valid"), std::string::npos) << result.out;
  EXPECT_TRUE(holdersEnded());
}

// Counts the "install-done" messages with "ok" true of connection 0.
size_t doneOk(const test::WsServer& ws) {
  size_t n = 0;
  for (const std::string& m : ws.record(0).received) {
    n += m.find("\"ok\":true,\"type\":\"install-done\"") != std::string::npos;
  }
  return n;
}

TEST_F(HelperProgramEnd, HundredJobsAtOnceWithSixtyFourDescriptorsAllComplete) {
  constexpr int kJobs = 100;
  test::HttpServer http(test::routes({{"/app.apk", app_}}));
  test::WsScript script;
  script.text(kHello);
  for (int i = 0; i < kJobs; ++i) {
    script.text(installMessage("j" + std::to_string(i), "10.0.3." + std::to_string(i), http.url("/app.apk")));
  }
  // Four progress lines and the outcome per job.
  script.waitFor(kJobs * 5).close(4005);
  test::WsServer ws({script});

  // Soft and hard limit: the program cannot raise it.
  auto result = run(ws, "ulimit -Sn 64 && ulimit -Hn 64", 120s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(doneOk(ws), size_t(kJobs));
  for (const std::string& m : ws.record(0).received) {
    EXPECT_EQ(m.find("\"ok\":false"), std::string::npos) << m;
  }
}

TEST_F(HelperProgramEnd, SoftLimitIsRaisedAtStart) {
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 64) GTEST_SKIP() << "hard limit too low";
  // The limit the program raises its soft limit to, as ulimit -n shows it.
  const rlim_t raised = highestOpenFileLimit(lim.rlim_max);
  const std::string hard = raised == RLIM_INFINITY ? "unlimited" : std::to_string(raised);
  // The model command tells the limit it inherited from the program.
  behave("shell", "10.0.0.7", "ulimit -n\n");
  test::HttpServer http(test::routes({{"/app.apk", app_}}));
  test::WsServer ws({test::WsScript()
                         .text(kHello)
                         .text(installMessage("j1", "10.0.0.7", http.url("/app.apk")))
                         .waitFor(5)
                         .close(4005)});
  auto result = run(ws, "ulimit -Sn 64");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("Connected to " + hard + " (Android " + hard + ")"), std::string::npos)
      << result.out;
  EXPECT_EQ(doneOk(ws), 1u);
}

// The names in dir that the helper's app files live under.
std::vector<std::string> appFolders(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("tovana-screens")) out.push_back(e.path());
  }
  return out;
}

TEST_F(HelperProgramEnd, FiftyJobsAtOnceFetchTheAppOnce) {
  constexpr int kJobs = 50;
  std::atomic<test::WsServer*> service{nullptr};
  // The server holds the app until every job has reported that it downloads
  // (its second report), and a moment longer for the last to ask for it.
  test::HttpServer http([&](const test::HttpRequest&) {
    for (auto until = Clock::now() + 60s; Clock::now() < until;) {
      test::WsServer* ws = service.load();
      if (ws && ws->waitForMessages(0, 2 * kJobs, 100ms)) break;
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    test::HttpResponse res = app_;
    res.headers.emplace_back("ETag", "\"1\"");
    return res;
  });
  test::WsScript script;
  script.text(kHello);
  for (int i = 0; i < kJobs; ++i) {
    script.text(installMessage("j" + std::to_string(i), "10.0.5." + std::to_string(i), http.url("/app.apk")));
  }
  // Four progress lines and the outcome per job, then the service removes
  // the helper.
  script.waitFor(kJobs * 5).close(4005);
  test::WsServer ws({script});
  service = &ws;

  auto result = run(ws, "", 120s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(doneOk(ws), size_t(kJobs));
  EXPECT_EQ(http.requests().size(), 1u);
  // Each job printed its own lines, the download step included.
  for (int i = 0; i < kJobs; ++i) {
    const std::string ip = "10.0.5." + std::to_string(i);
    EXPECT_NE(result.out.find("  [" + ip + "] Connected to 11 (Android 11). Downloading the app…\n"),
              std::string::npos) << ip;
    EXPECT_NE(result.out.find("  [" + ip + "] Installing…\n"), std::string::npos) << ip;
  }
  EXPECT_EQ(appFolders(dir_.path()), std::vector<std::string>{}) << "the app file went with the helper";
}

TEST_F(HelperProgramEnd, SignalRemovesTheAppFilesItKept) {
  test::HttpResponse app = app_;
  app.headers.emplace_back("ETag", "\"1\"");
  test::HttpServer http(test::routes({{"/app.apk", app}}));
  // The second TV's connect command lists the helper's files, kept from the
  // first job, then interrupts the program as Ctrl-C would.
  behave("connect", "10.0.0.8",
         "ls \"$TMPDIR\"/tovana-screens-*/ > '" + dir_ / "kept" + "'\nkill -INT $PPID\nsleep 5\n");
  test::WsServer ws({test::WsScript()
                         .text(kHello)
                         .text(installMessage("j1", "10.0.0.7", http.url("/app.apk")))
                         .waitFor(5)
                         .text(installMessage("j2", "10.0.0.8", http.url("/app.apk")))});

  auto result = run(ws);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1) << "ended by the signal\n" << result.out;
  EXPECT_EQ(doneOk(ws), 1u);
  EXPECT_TRUE(test::readFile(dir_ / "kept").ends_with(".apk\n")) << test::readFile(dir_ / "kept");
  EXPECT_EQ(appFolders(dir_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovana
