#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tovana {

// Creates path and any missing parents with mode (less the umask). Existing
// folders are left as they are. Returns false when path is not a folder after.
bool makeDirs(const std::string& path, mode_t mode);

// Removes path and everything below it without following symbolic links;
// false when something is left.
bool removeTree(const std::string& path);

// A file made for this process alone: created, never opened when it exists,
// so nothing planted at a guessable name in a shared folder can take its place.
struct UniqueFile {
  int fd = -1;  // open for reading and writing; mode 0600
  std::string path;
};

// The pattern of unique names: before, six characters that make it unique,
// after.
std::string uniquePattern(std::string_view before, std::string_view after = {});

// A new file named by uniquePattern(before, after), or errno.
std::expected<UniqueFile, int> createUniqueFile(std::string_view before,
                                                std::string_view after = {});

// A new folder (mode 0700) named by uniquePattern(before): its path, or errno.
std::expected<std::string, int> createUniqueFolder(std::string_view before);

}  // namespace tovana
