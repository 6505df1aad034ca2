#include "helper/provision.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/scope_exit.h"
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

constexpr mode_t kFolderMode = 0755;

// Held while a provisioning runs: two at once would unpack over each other.
std::mutex provisioning;

// How long `adb version` may take.
constexpr std::chrono::seconds kVersionTimeout{10};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// adb on PATH, or "".
std::string adbOnPath(const Env& env) {
  const std::string path = envValue(env, "PATH");
  if (path.empty()) return "";  // no search path: nothing to search
  return findInPath("adb", path);
}

// The own adb when anything exists at its path, else adb on PATH.
std::optional<std::string> findADB(const std::string& own, const Env& env) {
  if (exists(own)) return own;
  std::string found = adbOnPath(env);
  if (!found.empty()) return found;
  return std::nullopt;
}

// Why the adb at path cannot serve wireless debugging, or "" when it can or
// its version cannot be told.
std::string tooOld(const std::string& path) {
  const RunResult ran = runCaptured(path, {"version"}, kVersionTimeout);
  const std::string version = platformToolsVersion(ran.output);
  const std::optional<int> major = platformToolsMajor(version);
  if (!major || *major >= kWirelessPlatformTools) return "";
  return fmt::format(
      "Passing over the adb at {} (Version {}): wireless debugging needs platform-tools {} or "
      "later",
      path, version, kWirelessPlatformTools);
}

// The archive is unpacked into a staging folder beside its target, named
// after the process that made it, and moved into place only once it is whole:
// "<settings>/.platform-tools-<pid>-XXXXXX". A provisioning killed half-way
// leaves at most such a folder, which no later run takes for the own copy.
constexpr const char* kStagingPrefix = ".platform-tools-";

// The process that made the staging folder name, or 0 when name is not one.
pid_t stagingOwner(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return 0;
  name.remove_prefix(std::string_view(kStagingPrefix).size());
  pid_t pid = 0;
  size_t digits = 0;
  for (; digits < name.size() && name[digits] >= '0' && name[digits] <= '9'; ++digits) {
    if (pid > 9999999) return 0;  // longer than any pid
    pid = pid * 10 + (name[digits] - '0');
  }
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return 0;
  return pid;
}

// Removes the staging folders that ended processes left in dir. The caller
// holds the provisioning lock, so this process's own are left over as well.
void removeLeftovers(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;  // no settings folder yet: nothing left over
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = stagingOwner(e->d_name);
    if (pid <= 0) continue;
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      stale.push_back(dir + "/" + e->d_name);
    }
  }
  ::closedir(d);
  for (const std::string& path : stale) removeTree(path);
}

// Moves every entry at the top of from into dir, the platform-tools folder
// last: its adb appears only when everything else is in place. What is in the
// way in dir (an older folder, a link) is first moved into aside and goes
// with it; when the move fails, it is put back.
Status moveIntoPlace(const std::string& from, const std::string& aside, const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(from.c_str());
  if (!d) {
    if (errno == ENOENT) return {};  // the archive held nothing for dir
    return fail(fmt::format("open {}: {}", from, std::strerror(errno)));
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return n != "platform-tools"; });

  for (const std::string& name : names) {
    const std::string target = dir + "/" + name;
    const std::string old = aside + "/" + name;
    struct stat st;
    const bool occupied = ::lstat(target.c_str(), &st) == 0;
    if (occupied && ::rename(target.c_str(), old.c_str()) != 0) {
      return fail(fmt::format("rename {}: {}", target, std::strerror(errno)));
    }
    if (::rename((from + "/" + name).c_str(), target.c_str()) != 0) {
      const int err = errno;
      if (occupied) ::rename(old.c_str(), target.c_str());
      return fail(fmt::format("rename {}: {}", target, std::strerror(err)));
    }
  }
  return {};
}

}  // namespace

std::string platformToolsAddress(const Env& env) {
  std::string base = envValue(env, "TOVANA_ANDROID_REPOSITORY");
  if (base.empty()) base = kDefaultAndroidRepository;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + platformToolsPath();
}

std::string platformToolsPath() {
  return fmt::format("/android/repository/platform-tools-latest-{}.zip", systemName());
}

std::string platformToolsVersion(std::string_view output) {
  while (!output.empty()) {
    const size_t end = std::min(output.find('\n'), output.size());
    std::string_view line = output.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with("Version ")) {
      line.remove_prefix(8);
      return std::string(line.substr(0, line.find(' ')));
    }
    output.remove_prefix(std::min(end + 1, output.size()));
  }
  return "";
}

std::optional<int> platformToolsMajor(std::string_view version) {
  int major = 0;
  size_t digits = 0;
  for (; digits < version.size() && version[digits] >= '0' && version[digits] <= '9'; ++digits) {
    if (major > 99999) return std::nullopt;
    major = major * 10 + (version[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  return major;
}

std::string ownADB(const Env& env) { return configDir(env) + "/platform-tools/adb"; }

std::optional<std::string> installedADB(const Env& env) { return findADB(ownADB(env), env); }

std::expected<std::string, Error> ensureADB(const Progress& progress,
                                            const ProvisionOptions& options) {
  const Env& env = options.env;
  const std::string dir = configDir(env);
  const std::string own = ownADB(env);
  // Held from the first look on: while a provisioning runs, the own adb may
  // exist but not be whole yet. A caller that waited finds it complete.
  std::lock_guard lock(provisioning);
  if (exists(own)) return own;
  if (const std::string found = adbOnPath(env); !found.empty()) {
    const std::string why = tooOld(found);
    if (why.empty()) return found;
    progress(why);
  }

  progress(kDownloading);
  removeLeftovers(dir);

  // A unique name made exclusively: the temporary folder may be shared with
  // other users, who could plant a link at a fixed name. The name goes at
  // once, so a run that is killed leaves no archive behind.
  const std::string before = tempDir(env) + "/platform-tools-";
  auto created = createUniqueFile(before, ".zip");
  if (!created) {
    return std::unexpected(Error(fmt::format("{}open {}: {}", kDownloadFailed,
                                             uniquePattern(before, ".zip"),
                                             std::strerror(created.error()))));
  }
  const int fd = created->fd;
  const std::string& archive = created->path;
  ::unlink(archive.c_str());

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

  makeDirs(dir, kFolderMode);  // a failure shows in the next step
  const std::string stagingBefore = fmt::format("{}/{}{}-", dir, kStagingPrefix, ::getpid());
  auto made = createUniqueFolder(stagingBefore);
  if (!made) {
    ::close(fd);
    return std::unexpected(Error(
        fmt::format("mkdir {}: {}", uniquePattern(stagingBefore), std::strerror(made.error()))));
  }
  const std::string& staging = *made;
  const ScopeExit removeStaging([&staging] { removeTree(staging); });
  const std::string unpacked = staging + "/new";
  const std::string aside = staging + "/old";
  if (Status st = unzipInto(fd, unpacked); !st) return std::unexpected(st.error());
  if (::mkdir(aside.c_str(), 0700) != 0) {
    return std::unexpected(Error(fmt::format("mkdir {}: {}", aside, std::strerror(errno))));
  }
  if (Status st = moveIntoPlace(unpacked, aside, dir); !st) return std::unexpected(st.error());

  struct stat st;
  if (::stat(own.c_str(), &st) != 0) return std::unexpected(Error(kNoAdb));
  return own;
}

}  // namespace tovana::helper
