#include "check/settings_check.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "settings/config.h"

namespace tovana::check {

namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folders of dir, itself included, that do not exist yet: the deepest first.
std::vector<std::string> missingFolders(const std::string& dir) {
  std::vector<std::string> missing;
  std::string path = dir;
  while (!path.empty() && path != "/" && !existsAt(path)) {
    missing.push_back(path);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
  }
  return missing;
}

// Whether a save could make a file in dir: the folders it would make are
// made, a file beside config.json is made, and all of it is removed again.
// The error number when not.
int takesNewFile(const std::string& dir, const std::string& file) {
  const std::vector<std::string> made = missingFolders(dir);
  int err = 0;
  if (!makeDirs(dir, 0700)) {
    err = errno != 0 ? errno : ENOTDIR;
  } else if (auto created = createUniqueFile(file + ".")) {
    ::close(created->fd);
    ::unlink(created->path.c_str());
  } else {
    err = created.error();
  }
  for (const std::string& folder : made) ::rmdir(folder.c_str());
  return err;
}

Finding fileFinding(const std::string& path, const Env& env) {
  auto read = readConfig(env);
  if (!read) {
    return failed(fmt::format("It doesn’t read as settings ({}): the program starts with none",
                              read.error().text()),
                  fmt::format("Move {} away; the helper code and the usual room are asked for "
                              "again",
                              path));
  }
  if (!*read) return passed("There is none yet: it is made at the first save");
  return passed("It reads as settings");
}

}  // namespace

Group settingsGroup(const Env& env) {
  Group group{"Settings", {}};
  const std::string dir = configDir(env);
  const std::string path = configPath(env);
  group.findings.push_back(passed("Settings file " + path));

  if (existsAt(dir) && !isFolder(dir)) {
    group.findings.push_back(
        failed(dir + " is not a folder", fmt::format("Move {} away so the folder can be made", dir)));
    return group;
  }
  group.findings.push_back(fileFinding(path, env));

  if (const int err = takesNewFile(dir, path); err != 0) {
    group.findings.push_back(failed(
        fmt::format("The folder takes no new file ({}): settings can’t be saved safely",
                    std::strerror(err)),
        fmt::format("Let this user write to {} (for example chmod u+w on it, or fix its owner)",
                    dir)));
  } else {
    group.findings.push_back(passed("The folder takes a new file (made and removed)"));
  }

  const Config config = loadConfig(env);
  group.findings.push_back(
      passed(fmt::format("Helper token saved: {}", config.HelperToken.empty() ? "no" : "yes")));
  group.findings.push_back(passed(
      fmt::format("Usual room: {}", config.QuickRoom.empty() ? "none" : config.QuickRoom)));
  return group;
}

}  // namespace tovana::check
