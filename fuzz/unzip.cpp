// Unpacking arbitrary zip archives into a temporary folder: never crashes and
// never writes outside the folder.

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "helper/unzip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // root/settings is the target; root/outside (a sibling with a tempting
  // name) and root itself must stay as they are.
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "tovana-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  const fs::path settings = root / "settings";
  const fs::path outside = root / "outside";
  fs::remove_all(settings);
  fs::remove_all(outside);
  fs::create_directories(settings);
  fs::create_directories(outside);

  const fs::path archive = root / "archive.zip";
  int fd = ::open(archive.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  (void)tovana::helper::unzipInto(fd, settings.string());

  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    (void)e;
    ++entries;
  }
  if (entries != 3) std::abort();                     // settings, outside, archive.zip
  if (!fs::is_empty(outside)) std::abort();
  for (const auto& e : fs::recursive_directory_iterator(settings)) {
    if (e.is_symlink()) std::abort();                  // link entries are never made
  }
  return 0;
}
