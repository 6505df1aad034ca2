#include "base/fs.h"

#include <cerrno>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovana {

std::string uniquePattern(std::string_view before, std::string_view after) {
  std::string pattern(before);
  pattern += "XXXXXX";
  pattern += after;
  return pattern;
}

std::expected<UniqueFile, int> createUniqueFile(std::string_view before, std::string_view after) {
  UniqueFile file{.path = uniquePattern(before, after)};
  file.fd = ::mkstemps(file.path.data(), static_cast<int>(after.size()));
  if (file.fd < 0) return std::unexpected(errno);
  return file;
}

std::expected<std::string, int> createUniqueFolder(std::string_view before) {
  std::string path = uniquePattern(before);
  if (!::mkdtemp(path.data())) return std::unexpected(errno);
  return path;
}

bool makeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Make every parent first, then this folder.
  size_t slash = path.find_last_of('/');
  while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') --slash;
  if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash), mode);
  if (::mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // a link is removed, not followed
  return !ec;
}

}  // namespace tovana
