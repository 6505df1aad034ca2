// A helper that receives many "install" messages at once: every job runs on
// its own thread against a fake adb that answers each command after 50 ms,
// and downloads the app from a loopback HTTP server. Reports wall time, the
// peak number of threads, the peak RSS, lost or garbled reports, and the app
// fetches the server answered per run of all jobs (those answered 304, as
// unchanged, among them) and the bytes of their bodies.

#include <benchmark/benchmark.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/limits.h"
#include "base/process.h"
#include "helper/fake_connection.h"
#include "helper/download.h"
#include "helper/helper_session.h"
#include "helper/install.h"
#include "process_stats.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana::helper {
namespace {

constexpr const char* kFakeAdb = R"(sleep 0.05
case "$1" in
  pair) echo "Successfully paired to $2 [guid=adb-x]" ;;
  connect) echo "connected to $2" ;;
  -s)
    case "$3" in
      get-state) echo device ;;
      install) echo 'Performing Streamed Install'; echo Success ;;
      shell)
        case "$4" in
          getprop) echo 12 ;;
          am) echo 'Starting: Intent { cmp=co.tovana.screens/.MainActivity }' ;;
        esac ;;
    esac ;;
esac
)";

// The same fake as a small C program: one process per command instead of a
// shell and a sleep, so the machine's cost of starting processes weighs less.
constexpr const char* kFakeAdbC = R"(#include <stdio.h>
#include <string.h>
#include <time.h>
int main(int argc, char** argv) {
  struct timespec t = {0, 50000000};
  nanosleep(&t, 0);
  const char* a1 = argc > 1 ? argv[1] : "";
  const char* a3 = argc > 3 ? argv[3] : "";
  const char* a4 = argc > 4 ? argv[4] : "";
  if (!strcmp(a1, "pair")) printf("Successfully paired to %s [guid=adb-x]\n", argv[2]);
  else if (!strcmp(a1, "connect")) printf("connected to %s\n", argv[2]);
  else if (!strcmp(a3, "get-state")) puts("device");
  else if (!strcmp(a3, "install")) puts("Performing Streamed Install\nSuccess");
  else if (!strcmp(a4, "getprop")) puts("12");
  else if (!strcmp(a4, "am")) puts("Starting: Intent { cmp=co.tovana.screens/.MainActivity }");
  return 0;
}
)";

void BM_HelperInstallJobs(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  test::TempDir dir;
  std::string adb = dir / "adb";
  if (state.range(1) == 0) {
    test::writeScript(adb, kFakeAdb);
  } else {
    test::writeFile(dir / "adb.c", kFakeAdbC);
    auto cc = test::runProgram("/usr/bin/cc", {"-O2", "-o", adb, dir / "adb.c"}, {}, "");
    if (cc.exitCode != 0) {
      state.SkipWithError(("cc failed: " + cc.err).c_str());
      return;
    }
  }
  const std::string app(256 * 1024, 'A');
  test::HttpResponse ok;
  ok.body = app;
  ok.headers = {{"ETag", "\"app-1\""}};
  test::HttpResponse unchanged;
  unchanged.status = 304;
  // Counts what the server answered: every request for the app, and the
  // bytes of the bodies it sent. A request that names the app's ETag gets 304.
  std::atomic<long> fetches{0}, unchangedFetches{0}, bytes{0};
  auto serve = test::routes({{"/app.apk", ok}});
  test::HttpServer http([&](const test::HttpRequest& req) {
    auto asked = req.headers.find("if-none-match");
    const bool same = asked != req.headers.end() && asked->second == "\"app-1\"";
    test::HttpResponse res = same ? unchanged : serve(req);
    if (req.target == "/app.apk") ++fetches;
    if (same) ++unchangedFetches;
    bytes += static_cast<long>(res.content().size());
    return res;
  });
  const std::string tmp = dir.path();

  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Output out(devNull);

  auto installDeps = std::make_shared<InstallDeps>();
  installDeps->run = runCaptured;
  installDeps->pause = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  installDeps->ensureADB = [&](const Progress&) -> std::expected<std::string, Error> {
    return adb;
  };
  installDeps->out = &out;

  long peakThreads = 0, lost = 0, garbled = 0, failed = 0;
  std::string firstError;
  const long baseThreads = bench::threadCount();
  for (auto _ : state) {
    test::FakeDialer dialer;
    auto conn = dialer.addConnection();
    for (int i = 0; i < jobs; ++i) {
      conn->push(R"({"type":"install","job":"job-)" + std::to_string(i) +
                 R"(","ip":"10.1.)" + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                 R"(","pairPort":37000,"pairCode":"123456","connectPort":5555,"apkUrl":")" +
                 http.url("/app.apk") + R"(","claim":"claim )" + std::to_string(i) + "\"}");
    }
    HelperDeps deps;
    deps.dialer = dialer.dialer();
    deps.servers = {"http://127.0.0.1:9"};
    deps.env = fixedEnv({{"HOME", tmp.c_str()}, {"XDG_CONFIG_HOME", tmp.c_str()}});
    deps.pause = [](std::chrono::seconds) {};
    deps.out = &out;
    // A helper of its own each time, with its own app files.
    auto helperInstallDeps = std::make_shared<InstallDeps>(*installDeps);
    helperInstallDeps->apps = std::make_shared<AppFiles>(
        tmp, [](const std::string& address, int fd, const std::string& path,
                const Validators& known) {
          return downloadIfChanged(address, fd, path, known, DownloadOptions{});
        });
    deps.startJob = detachedJobStarter(helperInstallDeps, jobsAtOnce(openFileLimit()));

    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        peakThreads = std::max(peakThreads, bench::threadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto doneCount = [](const std::vector<std::string>& w) {
      long n = 0;
      for (const auto& m : w) n += m.find("\"install-done\"") != std::string::npos;
      return n;
    };
    std::thread helper([&] { runHelper("", deps); });
    bool all = conn->waitWritten([&](const auto& w) { return doneCount(w) >= jobs; },
                                 std::chrono::minutes(5));
    state.PauseTiming();
    sampling = false;
    sampler.join();
    conn->end({"websocket: close 4003", 4003});
    helper.join();

    std::vector<std::string> written = conn->written();
    if (!all) lost += jobs - doneCount(written);
    lost += 6L * jobs - static_cast<long>(written.size());
    for (const std::string& m : written) {
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(m, ec);
      if (ec || !v.is_object() || m.back() != '\n') {
        ++garbled;
        continue;
      }
      const auto& o = v.as_object();
      if (o.contains("ok") && o.at("ok") != true) {
        if (!failed++ && o.contains("error") && o.at("error").is_string()) {
          firstError = std::string(o.at("error").get_string());
        }
      }
    }
    // Let the jobs' threads print their last line and end.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bench::threadCount() > baseThreads && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.ResumeTiming();
  }
  ::close(devNull);
  if (!firstError.empty()) state.SetLabel("first failure: " + firstError);
  state.counters["jobs"] = jobs;
  state.counters["peak_threads"] = static_cast<double>(peakThreads);
  state.counters["peak_rss_MB"] = static_cast<double>(bench::selfPeakRssKiB()) / 1024.0;
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["garbled"] = static_cast<double>(garbled);
  state.counters["failed"] = static_cast<double>(failed);
  const double runs = static_cast<double>(state.iterations());
  state.counters["app_fetches"] = static_cast<double>(fetches) / runs;
  state.counters["app_304"] = static_cast<double>(unchangedFetches) / runs;
  state.counters["app_MB"] = static_cast<double>(bytes) / runs / (1024.0 * 1024.0);
}

// The floor: the same number of fake adb runs (ten per job, one after the
// other on each of jobs threads) without the helper around them.
void BM_FakeAdbRunsOnly(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  test::TempDir dir;
  std::string adb = dir / "adb";
  test::writeFile(dir / "adb.c", kFakeAdbC);
  auto cc = test::runProgram("/usr/bin/cc", {"-O2", "-o", adb, dir / "adb.c"}, {}, "");
  if (cc.exitCode != 0) {
    state.SkipWithError(("cc failed: " + cc.err).c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          benchmark::DoNotOptimize(runCaptured(adb, {"connect", "10.0.0.1:5555"},
                                               std::chrono::seconds(60)));
        }
      });
    }
    for (auto& t : threads) t.join();
  }
}

BENCHMARK(BM_FakeAdbRunsOnly)
    ->Arg(1)
    ->Arg(200)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: jobs, fake adb (0: shell script, 1: C program).
BENCHMARK(BM_HelperInstallJobs)
    ->ArgNames({"jobs", "c_fake"})
    ->Args({1, 1})
    ->Args({200, 1})
    ->Args({1, 0})
    ->Args({200, 0})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovana::helper

BENCHMARK_MAIN();
