// A whole control session streaming small input messages over loopback from
// the test server (in a child process, so its memory is not counted):
//   Session/N  the session in this process with a no-op handle: messages/s,
//              CPU per message of its thread and this process's peak RSS;
//   Program/N  the built program (share code on the command line): messages/s
//              and the program's own peak RSS.
// Peak RSS must not grow with N.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "transport/dial.h"
#include "control/session.h"
#include "process_stats.h"
#include "support/ws_server.h"

namespace {

using namespace tovana;
using Clock = std::chrono::steady_clock;

const std::string kMove = R"({"type":"input","ev":"move","x":0.41234567,"y":0.5876543})";

struct ServerChild {
  pid_t pid = -1;
  unsigned short port = 0;
};

// Forks a process that serves one connection: count move messages, then
// "control-off".
ServerChild startServer(size_t count) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    {
      test::WsServer server({test::WsScript().stream(kMove, count).text(
          R"({"type":"control-off","reason":"done"})")});
      const unsigned short port = server.port();
      if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(1);
      ::close(fds[1]);
      server.waitForConnections(1, std::chrono::minutes(10));
      server.waitForEnd(0, std::chrono::minutes(10));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ServerChild child;
  child.pid = pid;
  if (::read(fds[0], &child.port, sizeof child.port) != sizeof child.port) std::abort();
  ::close(fds[0]);
  return child;
}

void BM_Session(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    ServerChild server = startServer(count);
    const int devnull = ::open("/dev/null", O_WRONLY);
    Output out(devnull);
    size_t handled = 0;
    control::SessionDeps deps{
        .dialer = ws::networkDialer(fixedEnv({})),
        .bases = {"http://127.0.0.1:" + std::to_string(server.port)},
        .pause = [](std::chrono::seconds) {},
        .out = &out,
        .handle = [&](const control::Msg&) { ++handled; }};
    const double cpu = bench::threadCpuSeconds();
    const auto start = Clock::now();
    control::SessionEnd result = control::run("AB12CD", deps);
    const std::chrono::duration<double> took = Clock::now() - start;
    const double used = bench::threadCpuSeconds() - cpu;
    ::waitpid(server.pid, nullptr, 0);
    ::close(devnull);
    if (!result.status || handled != count) {
      state.SkipWithError("the session did not receive every message");
      return;
    }
    state.SetIterationTime(took.count());
    state.counters["msgs_per_s"] = static_cast<double>(count) / took.count();
    state.counters["peak_rss_kb"] = static_cast<double>(bench::selfPeakRssKiB());
    // CPU per message of the session's thread, which reads, decodes and
    // handles every message (the connection has no thread of its own):
    // less dependent on what else runs on the machine than the rate.
    state.counters["cpu_ns"] = used * 1e9 / static_cast<double>(count);
  }
}
BENCHMARK(BM_Session)->Arg(10)->Arg(100000)->Arg(1000000)->Arg(3000000)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Program(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    ServerChild server = startServer(count);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    int out[2];
    if (::pipe(out) != 0) std::abort();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::unsetenv("TOVANA_CONTROL_DRYRUN");
      ::execl(TOVANA_BINARY, TOVANA_BINARY, "-server", base.c_str(), "AB12CD",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const std::chrono::duration<double> took = Clock::now() - start;
    ::waitpid(server.pid, nullptr, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        text.find("Control turned off: done") == std::string::npos) {
      state.SkipWithError(("the program did not finish the session: " + text).c_str());
      return;
    }
    state.SetIterationTime(took.count());
    state.counters["msgs_per_s"] = static_cast<double>(count) / took.count();
    state.counters["peak_rss_kb"] = static_cast<double>(bench::maxRssKiB(ru));
  }
}
BENCHMARK(BM_Program)->Arg(10)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
