// Downloading over loopback into a file, side by side with `curl -s -o` for
// the same address. The argument is the body's size in MB.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helper/download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using tovana::test::HttpResponse;
using tovana::test::HttpServer;
using tovana::test::TempDir;

std::shared_ptr<const std::string> body(size_t n) {
  auto out = std::make_shared<std::string>(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : *out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

struct Fixture {
  HttpServer server;
  size_t size;
  explicit Fixture(size_t mb)
      : server([b = body(mb << 20)](const tovana::test::HttpRequest&) {
          HttpResponse res;
          res.sharedBody = b;
          return res;
        }),
        size(mb << 20) {}
};

void BM_Download(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  TempDir dir;
  tovana::helper::DownloadOptions options;
  options.env = tovana::fixedEnv({});
  for (auto _ : state) {
    auto st = tovana::helper::download(f.server.url("/file"), dir / "file", options);
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}
BENCHMARK(BM_Download)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  TempDir dir;
  std::vector<std::string> args = {"curl", "-s", "-o", dir / "file", f.server.url("/file")};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* env[] = {nullptr};  // no proxy variables
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), env) != 0) {
      state.SkipWithError("curl is not installed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}
BENCHMARK(BM_CurlCommand)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
