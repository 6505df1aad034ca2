// Unpacking a platform-tools-sized archive (about 15 MB, 40 entries of
// half-compressible data), side by side with the unzip command on the same
// file into the same kind of folder.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

#include "helper/unzip.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using tovana::test::TempDir;

// Data that deflates to about half: random bytes mixed with repeated words.
std::string halfCompressible(size_t n, uint32_t seed) {
  static const char* words[] = {"adb ", "device ", "shell ", "install ", "package ",
                                "android ", "platform ", "tools "};
  std::string out;
  out.reserve(n);
  uint32_t x = seed | 1;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < n) {
    if (next() % 2) {
      for (int i = 0; i < 64 && out.size() < n; ++i) out += static_cast<char>(next());
    } else {
      for (int i = 0; i < 12 && out.size() < n; ++i) out += words[next() % 8];
    }
  }
  out.resize(n);
  return out;
}

// The archive, made once: a few large programs and many small files.
struct Archive {
  TempDir dir;
  std::string path = dir / "platform-tools.zip";
  size_t entries = 0;
  size_t bytes = 0;     // unpacked
  size_t zipBytes = 0;  // packed

  Archive() {
    std::vector<size_t> sizes = {9 << 20, 5 << 20, 4 << 20, 2 << 20, 1 << 20};
    while (sizes.size() < 38) sizes.push_back(20000 + sizes.size() * 7000);
    std::vector<std::string> data;
    data.reserve(sizes.size());
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    zip_dir_add(za, "platform-tools", 0);
    zip_dir_add(za, "platform-tools/lib64", 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
      data.push_back(halfCompressible(sizes[i], static_cast<uint32_t>(i + 1)));
      std::string name = i < 20 ? "platform-tools/file" + std::to_string(i)
                                : "platform-tools/lib64/lib" + std::to_string(i) + ".so";
      zip_source_t* src = zip_source_buffer(za, data.back().data(), data.back().size(), 0);
      zip_int64_t index = zip_file_add(za, name.c_str(), src, 0);
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       (0100755u) << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    entries = sizes.size() + 2;
    for (size_t s : sizes) bytes += s;
    struct stat st{};
    ::stat(path.c_str(), &st);
    zipBytes = static_cast<size_t>(st.st_size);
  }
};

Archive& archive() {
  static Archive a;
  return a;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(archive().bytes));
  state.counters["entries"] = static_cast<double>(archive().entries);
  state.counters["zip_MB"] = static_cast<double>(archive().zipBytes) / 1e6;
}

void BM_UnzipInto(benchmark::State& state) {
  archive();  // made before the clock runs
  TempDir out;
  for (auto _ : state) {
    int fd = ::open(archive().path.c_str(), O_RDONLY | O_CLOEXEC);
    auto st = tovana::helper::unzipInto(fd, out.path());
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  report(state);
}
BENCHMARK(BM_UnzipInto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipCommand(benchmark::State& state) {
  archive();
  TempDir out;
  std::vector<std::string> args = {"unzip", "-q", "-o", archive().path, "-d", out.path()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("unzip is not installed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("unzip failed");
  }
  report(state);
}
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
