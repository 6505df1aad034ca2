#pragma once

#include <string>
#include <sys/types.h>

namespace tovana {

// Creates path and any missing parents with mode (less the umask). Existing
// folders are left as they are. Returns false when path is not a folder after.
bool makeDirs(const std::string& path, mode_t mode);

// Removes path and everything below it without following symbolic links;
// false when something is left.
bool removeTree(const std::string& path);

}  // namespace tovana
