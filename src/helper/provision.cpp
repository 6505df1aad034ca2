#include "helper/provision.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/process.h"
#include "helper/download.h"
#include "helper/unzip.h"
#include "settings/config.h"

namespace tovana::helper {

namespace {

constexpr const char* kDownloading =
    "First time on this computer: downloading Android platform-tools from Google…";
constexpr const char* kDownloadFailed = "could not download Android platform-tools: ";
constexpr const char* kNoAdb = "platform-tools download did not contain adb";

// The archive's name for the system the program runs on.
constexpr const char* systemName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

// Held while a provisioning runs: two at once would unpack over each other.
std::mutex provisioning;

// The own adb when anything exists at its path, else adb on PATH.
std::optional<std::string> findADB(const std::string& own, const Env& env) {
  struct stat st;
  if (::stat(own.c_str(), &st) == 0) return own;
  const std::string path = envValue(env, "PATH");
  if (path.empty()) return std::nullopt;  // no search path: nothing to search
  std::string found = findInPath("adb", path);
  if (!found.empty()) return found;
  return std::nullopt;
}

// Removes the temporary archive on every way out.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() { ::unlink(path.c_str()); }
};

}  // namespace

std::string platformToolsAddress(const Env& env) {
  std::string base = envValue(env, "TOVANA_ANDROID_REPOSITORY");
  if (base.empty()) base = kDefaultAndroidRepository;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return fmt::format("{}/android/repository/platform-tools-latest-{}.zip", base, systemName());
}

std::expected<std::string, Error> ensureADB(const Progress& progress) {
  return ensureADB(progress, ProvisionOptions{});
}

std::expected<std::string, Error> ensureADB(const Progress& progress, const Env& env) {
  ProvisionOptions options;
  options.env = env;
  return ensureADB(progress, options);
}

std::expected<std::string, Error> ensureADB(const Progress& progress,
                                            const ProvisionOptions& options) {
  const Env& env = options.env;
  const std::string dir = configDir(env);
  const std::string own = dir + "/platform-tools/adb";
  // Held from the first look on: while a provisioning runs, the own adb may
  // exist but not be whole yet. A caller that waited finds it complete.
  std::lock_guard lock(provisioning);
  if (auto found = findADB(own, env)) return *found;

  progress(kDownloading);

  // A unique name made exclusively: the temporary folder may be shared with
  // other users, who could plant a link at a fixed name.
  std::string archive = tempDir(env) + "/platform-tools-XXXXXX.zip";
  const int fd = ::mkstemps(archive.data(), 4);
  if (fd < 0) {
    return std::unexpected(
        Error(fmt::format("{}open {}: {}", kDownloadFailed, archive, std::strerror(errno))));
  }
  RemoveOnExit removeArchive{archive};

  DownloadOptions download;
  download.env = env;
  download.stallTimeout = options.stallTimeout;
  if (Status st = downloadToFd(platformToolsAddress(env), fd, archive, download); !st) {
    ::close(fd);
    return std::unexpected(Error(kDownloadFailed + st.error().text()));
  }
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error(fmt::format("seek {}: {}", archive, std::strerror(err))));
  }
  if (Status st = unzipInto(fd, dir); !st) return std::unexpected(st.error());

  struct stat st;
  if (::stat(own.c_str(), &st) != 0) return std::unexpected(Error(kNoAdb));
  return own;
}

}  // namespace tovana::helper
