#include "settings/config.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/output.h"
#include "settings/json_read.h"
#include "settings/json_text.h"

namespace tovana {

namespace {

constexpr const char* kFolderName = "TovanaControl";
constexpr const char* kFileName = "config.json";

// The per-user configuration folder, or "" when the platform names none.
std::string userConfigDir(const Env& env) {
  const std::string home = envValue(env, "HOME");
#ifdef __APPLE__
  if (home.empty()) return "";
  return home + "/Library/Application Support";
#else
  const std::string xdg = envValue(env, "XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  if (home.empty()) return "";
  return home + "/.config";
#endif
}

constexpr std::array<JsonMember<std::string Config::*>, 5> kMembers{{
    {"server", &Config::Server},
    {"helperToken", &Config::HelperToken},
    {"helperName", &Config::HelperName},
    {"helperSite", &Config::HelperSite},
    {"quickRoom", &Config::QuickRoom},
}};

// A settings file is a few hundred bytes; anything larger is not one.
constexpr size_t kMaxFileSize = 1 << 20;

// The whole of a regular file of at most kMaxFileSize bytes, else why not
// (ENOENT when there is none). Opens without blocking, so a FIFO or a device
// at path fails at once.
std::expected<std::string, std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno == ENOENT ? "" : std::strerror(errno));
  std::string data;
  std::string why;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  }
  char buf[4096];
  while (why.empty()) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxFileSize) why = "larger than 1 MiB";
  }
  ::close(fd);
  if (!why.empty()) return std::unexpected(why);
  return data;
}

std::unexpected<Error> failure(const std::string& what, const std::string& path, int err) {
  return fail(fmt::format("could not save the settings ({} {}: {})", what, path,
                          std::strerror(err)));
}

// path with its symbolic links followed, so that saving replaces the file a
// link points to; path itself when a link leads to something that is not a
// regular file (or to a loop), so that a save never replaces a device or a
// folder elsewhere.
std::string saveTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? target : path;
    if (S_ISREG(st.st_mode)) return target;
    if (!S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return path;
    link.resize(static_cast<size_t>(n));
    if (link.front() != '/') {
      const size_t slash = target.find_last_of('/');
      if (slash != std::string::npos) link.insert(0, target.substr(0, slash + 1));
    }
    target = std::move(link);
  }
  return path;
}

bool refusesNewFile(int err) { return err == EACCES || err == EPERM; }

// Writes data over the file at path where it stands, for a folder that takes
// no new file. The file is cut to the new length only once all of it is
// written, so a failed write leaves no shorter file than before.
Status writeInPlace(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure("open", path, errno);
  struct stat st;
  Status status;
  if (::fstat(fd, &st) != 0) {
    status = failure("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    status = failure("open", path, EINVAL);
  } else if (!writeAll(fd, data)) {
    status = failure("write", path, errno);
  } else if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    status = failure("truncate", path, errno);
  } else if (::fsync(fd) != 0) {
    status = failure("sync", path, errno);
  }
  if (::close(fd) != 0 && status) status = failure("close", path, errno);
  return status;
}

}  // namespace

std::string configDir(const Env& env) {
  std::string base = userConfigDir(env);
  if (base.empty()) base = tempDir(env);
  return base + "/" + kFolderName;
}

std::string encodeConfig(const Config& config) {
  std::string out = "{";
  for (const auto& m : kMembers) {
    const std::string& value = config.*m.field;
    if (m.field == &Config::QuickRoom && value.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\n  \"";
    out += m.key;
    out += "\": ";
    appendJsonString(out, value);
  }
  out += "\n}";
  return out;
}

Config decodeConfig(std::string_view text) {
  Config config;
  // A value of another type than a string leaves the field as it is.
  readMembers(text, kMembers, Misfit::isIgnored, config);
  return config;
}

std::string configPath(const Env& env) { return configDir(env) + "/" + kFileName; }

std::expected<std::optional<Config>, Error> readConfig(const Env& env) {
  auto data = readFile(configPath(env));
  if (!data && data.error().empty()) return std::nullopt;
  if (!data) return fail(data.error());
  Config config;
  if (!readMembers(*data, kMembers, Misfit::isIgnored, config)) return fail("not a JSON object");
  return config;
}

Config loadConfig(const Env& env) {
  auto data = readFile(configPath(env));
  if (!data) return {};
  return decodeConfig(*data);
}

Status saveConfig(Config config, const Env& env) {
  const std::string dir = configDir(env);
  makeDirs(dir, 0700);  // a failure shows when the file is written

  const std::string path = saveTarget(dir + "/" + kFileName);
  const std::string data = encodeConfig(config);

  // Write a new file beside the old one and rename it over, so that a crash or
  // a full disk never leaves a truncated settings file behind.
  // The new file has mode 0600; an existing file keeps its own.
  auto created = createUniqueFile(path + ".");
  if (!created) {
    if (refusesNewFile(created.error())) return writeInPlace(path, data);
    return failure("create a file beside", path, created.error());
  }
  const int fd = created->fd;
  const std::string& tmp = created->path;
  Status status;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) {
    status = failure("set the mode of", tmp, errno);
  } else if (!writeAll(fd, data)) {
    status = failure("write", tmp, errno);
  } else if (::fsync(fd) != 0) {
    status = failure("sync", tmp, errno);
  }
  if (::close(fd) != 0 && status) status = failure("close", tmp, errno);
  if (status && ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    if (refusesNewFile(err)) return writeInPlace(path, data);
    return failure("rename over", path, err);
  }
  if (!status) ::unlink(tmp.c_str());
  return status;
}

}  // namespace tovana
