// The built program on a network path that dies: two network namespaces
// joined by a veth pair, the service in one and the program in the other.
// After the greeting the service's end of the link goes down, as when Wi-Fi
// changes or a router restarts: nothing reaches the program, no reset and
// no end. Keep-alive has to notice; a live path that stays silent has to
// stay up. The cases run side by side: each waits out the kernel's timers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"
#include "support/running_program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

const char* const kIp = "/usr/sbin/ip";
const std::string kPrefix = "tovana-dp-";  // followed by the test's pid
const char* const kServiceAddress = "10.77.0.1";

std::string ip(const std::vector<std::string>& args) {
  const test::ProgramResult r = test::runProgram(kIp, args, {}, "", 10s);
  if (r.exitCode == 0) return "";
  std::string command = "ip";
  for (const auto& a : args) command += " " + a;
  return command + ": " + (r.timedOut ? "timed out" : r.err);
}

// Why these tests cannot run here, or "".
std::string whyNot() {
#ifndef __linux__
  return "network namespaces exist on Linux only";
#elif defined(TOVANA_SANITIZED)
  return "they wait out the kernel's timers: run in the plain tree only";
#else
  if (::geteuid() != 0) return "making network namespaces needs root";
  if (::access(kIp, X_OK) != 0) return std::string(kIp) + " (iproute2) is not installed";
  return "";
#endif
}

// Runs f on a thread of its own that has entered the named network
// namespace: the sockets it makes and the programs it starts belong there.
// The failure's text, or "".
std::string inNamespace(const std::string& name, const std::function<void()>& f) {
  std::string failure;
  std::thread([&] {
#ifdef __linux__
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "entering " + name + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    try {
      f();
    } catch (const std::exception& e) {
      failure = e.what();
    }
#else
    (void)name;
    (void)f;
    failure = "network namespaces exist on Linux only";
#endif
  }).join();
  return failure;
}

// Namespaces left by a test run that was killed.
void removeLeftovers() {
  const test::ProgramResult r = test::runProgram(kIp, {"netns", "list"}, {}, "", 10s);
  std::istringstream lines(r.out);
  for (std::string name; lines >> name; lines.ignore(1024, '\n')) {
    if (!name.starts_with(kPrefix)) continue;
    const pid_t pid = std::atoi(name.c_str() + kPrefix.size());
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ip({"netns", "del", name});
  }
}

// A service namespace and a client namespace joined by a veth pair; both
// are removed when this ends, however the test went.
class LinkedNamespaces {
 public:
  explicit LinkedNamespaces(const std::string& tag)
      : service_(kPrefix + std::to_string(::getpid()) + "-" + tag + "-s"),
        client_(kPrefix + std::to_string(::getpid()) + "-" + tag + "-c") {}
  ~LinkedNamespaces() {
    ip({"netns", "del", service_});
    ip({"netns", "del", client_});
  }

  // The failure's text, or "".
  std::string make() {
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"netns", "add", service_},
             {"netns", "add", client_},
             {"-n", service_, "link", "add", "svc", "type", "veth", "peer", "name", "cli", "netns",
              client_},
             {"-n", service_, "addr", "add", std::string(kServiceAddress) + "/24", "dev", "svc"},
             {"-n", client_, "addr", "add", "10.77.0.2/24", "dev", "cli"},
             {"-n", service_, "link", "set", "svc", "up"},
             {"-n", client_, "link", "set", "cli", "up"}}) {
      if (std::string failed = ip(step); !failed.empty()) return failed;
    }
    return "";
  }

  // The service's end goes down: what the program sends is lost, and
  // nothing comes back.
  std::string cut() { return ip({"-n", service_, "link", "set", "svc", "down"}); }

  // TCP segments received in the service's namespace so far; -1 when
  // they cannot be read.
  long serviceSegmentsIn() {
    long segments = -1;
#ifdef __linux__
    inNamespace(service_, [&] {
      std::istringstream snmp(test::readFile("/proc/thread-self/net/snmp"));
      std::vector<std::string> names;
      for (std::string line; std::getline(snmp, line);) {
        if (!line.starts_with("Tcp: ")) continue;
        std::istringstream fields(line.substr(5));
        if (names.empty()) {
          for (std::string n; fields >> n;) names.push_back(n);
          continue;
        }
        for (size_t i = 0; fields && i < names.size(); ++i) {
          long value = 0;
          fields >> value;
          if (names[i] == "InSegs") segments = value;
        }
      }
    });
#endif
    return segments;
  }

  const std::string& service() const { return service_; }
  const std::string& client() const { return client_; }

 private:
  std::string service_, client_;
};

enum class Mode { control, helper };
enum class Path { dies, lives };

struct Case {
  const char* name;
  Mode mode;
  Path path;
};

// What one case saw; checked on the test's thread.
struct Outcome {
  std::string failure;  // the set-up failed
  bool greeted = false;
  std::optional<Clock::duration> noticedAfter;  // dies: from the cut to the reconnect line
  std::string lostLine;
  bool lostWhileLive = false;       // lives: a reconnect line appeared
  long probesAnswered = -1;         // lives: segments the service received while silent
  bool laterMessageArrived = false; // lives: the service's message after the silence
  size_t connections = 0;
  std::string output;
};

// The service stays silent this long on a live path: past the time a dead
// one takes to be noticed (20 s idle and 3 probes 10 s apart).
constexpr auto kSilence = 62s;

const std::string kControlHello = R"({"type":"control-hello","name":"Ann"})";
const std::string kHelperHello = R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})";

Outcome runCase(const Case& c) {
  Outcome o;
  LinkedNamespaces ns(c.name);
  if (o.failure = ns.make(); !o.failure.empty()) return o;

  const bool control = c.mode == Mode::control;
  test::WsScript script;
  script.text(control ? kControlHello : kHelperHello);
  if (c.path == Path::lives) {
    script.sleep(kSilence).text(control
                                    ? R"({"type":"control-off","reason":"still here"})"
                                    : R"({"type":"helper-hello","name":"Still here","site":"Main Street"})");
  }
  test::WsServer::Options options;
  options.address = kServiceAddress;
  std::optional<test::WsServer> server;
  if (o.failure = inNamespace(ns.service(), [&] { server.emplace(std::vector{script}, options); });
      !o.failure.empty()) {
    return o;
  }

  test::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()}, {"TMPDIR", home.path()}};
  std::vector<std::string> args{"-server", server->base()};
  if (control) {
    env["TOVANA_CONTROL_DRYRUN"] = "1";
    env["TOVANA_SIM_TRUSTED"] = "1";
    args.push_back("AB12CD");
  } else {
    args.insert(args.end(), {"helper", "ABCD1234"});
  }
  std::optional<test::RunningProgram> program;
  if (o.failure = inNamespace(ns.client(), [&] { program.emplace(TOVANA_BINARY, args, env); });
      !o.failure.empty()) {
    return o;
  }

  const auto greeted = program->waitForLine(control ? "✓ Connected." : "✓ Site helper", 15s);
  o.greeted = greeted.has_value();
  if (o.greeted && c.path == Path::dies) {
    const Clock::time_point cutAt = Clock::now();
    if (o.failure = ns.cut(); !o.failure.empty()) return o;
    // Waited for past the bound, so that a late notice is measured too.
    if (const auto lost = program->waitForLine("Connection lost — reconnecting", 90s)) {
      o.noticedAfter = *lost - cutAt;
    }
  } else if (o.greeted) {
    const long before = ns.serviceSegmentsIn();
    o.lostWhileLive =
        program->waitForLine("Connection lost", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    *greeted + kSilence - 4s - Clock::now()))
            .has_value();
    o.probesAnswered = ns.serviceSegmentsIn() - before;
    o.laterMessageArrived =
        program->waitForLine(control ? "Control turned off: still here" : "“Still here”", 20s)
            .has_value();
  }
  o.connections = server->connections();
  o.output = program->output();
  for (std::istringstream lines(o.output); std::getline(lines, o.lostLine);) {
    if (o.lostLine.starts_with("Connection lost")) break;
  }
  return o;
}

TEST(DeadPath, BothSessionsNoticeADeadPathAndKeepALiveSilentOne) {
  if (const std::string why = whyNot(); !why.empty()) GTEST_SKIP() << why;
  removeLeftovers();
  const Case cases[] = {
      {"ctl-dies", Mode::control, Path::dies},
      {"ctl-lives", Mode::control, Path::lives},
      {"hlp-dies", Mode::helper, Path::dies},
      {"hlp-lives", Mode::helper, Path::lives},
  };
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] { outcomes[i] = runCase(cases[i]); });
  }
  for (auto& t : threads) t.join();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(std::string(c.name) + "; the program wrote:\n" + o.output);
    ASSERT_EQ(o.failure, "");
    ASSERT_TRUE(o.greeted);
    EXPECT_EQ(o.connections, 1u) << "no reconnect reached the service";
    if (c.path == Path::dies) {
      ASSERT_TRUE(o.noticedAfter.has_value()) << "not noticed within 90 s";
      const double seconds = std::chrono::duration<double>(*o.noticedAfter).count();
      std::cout << c.name << ": noticed " << seconds << " s after the link went down\n";
      EXPECT_LE(seconds, 60.0);
      if (c.mode == Mode::control) {
        EXPECT_EQ(o.lostLine, "Connection lost — reconnecting…");
      } else {
        EXPECT_THAT(o.lostLine, ::testing::StartsWith("Connection lost — reconnecting in 5 seconds… "));
        EXPECT_THAT(o.lostLine, HasSubstr("timed out"));
      }
    } else {
      EXPECT_FALSE(o.lostWhileLive);
      EXPECT_TRUE(o.laterMessageArrived) << "the connection still carries messages";
      // Without keep-alive nothing would cross a silent connection.
      EXPECT_GE(o.probesAnswered, 2) << "keep-alive probes reached the service";
    }
  }
}

}  // namespace
}  // namespace tovana
