#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tovana::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers; readFile gives "" for a missing file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool exists(const std::string& path);
// The regular files below dir, at any depth, in order.
std::vector<std::string> filesUnder(const std::string& dir);
// The permission bits of path itself (a link is not followed); 0 when it is missing.
mode_t modeOf(const std::string& path);

}  // namespace tovana::test
