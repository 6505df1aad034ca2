#include "settings/config.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/value.hpp>

#include "base/fs.h"
#include "base/output.h"
#include "base/text.h"
#include "base/utf8.h"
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

struct Member {
  const char* key;
  std::string Config::*field;
};

constexpr std::array<Member, 5> kMembers{{
    {"server", &Config::Server},
    {"helperToken", &Config::HelperToken},
    {"helperName", &Config::HelperName},
    {"helperSite", &Config::HelperSite},
    {"quickRoom", &Config::QuickRoom},
}};

// A settings file is a few hundred bytes; anything larger is not one.
constexpr size_t kMaxFileSize = 1 << 20;

// The whole of a regular file of at most kMaxFileSize bytes. Opens without
// blocking, so a FIFO or a device at path gives nullopt at once.
std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[4096];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
    ok = data.size() <= kMaxFileSize;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

}  // namespace

std::string configDir(const Env& env) {
  std::string base = userConfigDir(env);
  if (base.empty()) base = tempDir(env);
  return base + "/" + kFolderName;
}

std::string configDir() { return configDir(processEnv()); }

std::string encodeConfig(const Config& config) {
  std::string out = "{";
  for (const Member& m : kMembers) {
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
  boost::system::error_code ec;
  boost::json::value root = readJson(text, ec);
  if (ec || !root.is_object()) return config;
  for (const auto& kv : root.as_object()) {
    for (const Member& m : kMembers) {
      if (!equalFoldAscii(kv.key(), m.key)) continue;
      if (kv.value().is_string()) {
        const auto& s = kv.value().get_string();
        config.*m.field = utf8::sanitize(std::string_view(s.data(), s.size()));
      }
      // A value of another type (null included) leaves the field as it is.
    }
  }
  return config;
}

Config loadConfig(const Env& env) {
  auto data = readFile(configDir(env) + "/" + kFileName);
  if (!data) return {};
  return decodeConfig(*data);
}

Config loadConfig() { return loadConfig(processEnv()); }

void saveConfig(Config config, const Env& env) {
  const std::string dir = configDir(env);
  makeDirs(dir, 0700);  // a failure shows when the file is written

  const std::string path = dir + "/" + kFileName;
  const std::string data = encodeConfig(config);

  // Write a new file beside the old one and rename it over, so that a crash or
  // a full disk never leaves a truncated settings file behind.
  // mkstemp creates the file with mode 0600; an existing file keeps its own.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = true;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  ok = ok && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

void saveConfig(Config config) { saveConfig(std::move(config), processEnv()); }

}  // namespace tovana
