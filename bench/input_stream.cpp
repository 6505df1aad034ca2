// The remote-control road end to end: a loopback WebSocket server streams
// input messages to the built program's control session, in dry run (output
// to /dev/null) and injecting through the stand-in (no trace). Reports
// messages per second and the program's peak resident memory.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "process_stats.h"
#include "support/ws_server.h"

namespace {

// One round of 10,000 messages: mostly moves, some clicks, scrolls, keys and text.
tovana::test::WsScript streamScript(size_t messages) {
  tovana::test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Bench"})");
  const size_t rounds = messages / 10000;
  for (size_t i = 0; i < rounds; ++i) {
    script.stream(R"({"type":"input","ev":"move","x":0.41234567,"y":0.5876543})", 4700);
    script.stream(R"({"type":"input","ev":"click","x":0.25,"y":0.75})", 100);
    script.stream(R"({"type":"input","ev":"move","x":0.5123,"y":0.4871})", 4700);
    script.stream(R"({"type":"input","ev":"scroll","dx":0,"dy":-3.5})", 300);
    script.stream(R"({"type":"input","ev":"key","key":"enter"})", 100);
    script.stream(R"({"type":"input","ev":"text","text":"Hi \u00e9"})", 100);
  }
  script.text(R"({"type":"control-off","reason":"bench done"})");
  return script;
}

struct Run {
  int status = -1;
  double seconds = 0;
  long peakRssKiB = 0;
  double cpuSeconds = 0;  // the program's user and system time
};

// Runs the program with the server's address and a share code; standard
// output goes to /dev/null, standard input is empty.
Run runProgram(const std::string& base, bool dryRun) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (dryRun) {
      ::setenv("TOVANA_CONTROL_DRYRUN", "1", 1);
    } else {
      ::unsetenv("TOVANA_CONTROL_DRYRUN");
    }
    ::unsetenv("TOVANA_SIM_EVENTS");
    ::execl(TOVANA_BINARY, TOVANA_BINARY, "-server", base.c_str(), "BENCH1", nullptr);
    ::_exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakRssKiB = bench::maxRssKiB(usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return run;
}

void BM_InputStream(benchmark::State& state) {
  const auto messages = static_cast<size_t>(state.range(0));
  const bool dryRun = state.range(1) != 0;
  for (auto _ : state) {
    tovana::test::WsServer server({streamScript(messages)});
    const Run run = runProgram(server.base(), dryRun);
    if (run.status != 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["msgs_per_s"] = static_cast<double>(messages) / run.seconds;
    state.counters["peak_rss_MiB"] = static_cast<double>(run.peakRssKiB) / 1024.0;
    state.counters["program_cpu_s"] = run.cpuSeconds;
  }
}
#ifdef __APPLE__
constexpr int64_t kInjecting[] = {1};  // dry run only: injecting moves the real pointer
#else
constexpr int64_t kInjecting[] = {1, 0};
#endif

BENCHMARK(BM_InputStream)
    ->ArgsProduct({{100000, 1000000}, {std::begin(kInjecting), std::end(kInjecting)}})
    ->ArgNames({"messages", "dryrun"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
