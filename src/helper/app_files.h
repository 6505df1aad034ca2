#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "helper/download.h"

namespace tovana::helper {

struct AppFolder;

// One whole app file in the helper's folder, shared by the jobs that install
// from it. It is removed when its last holder lets it go.
class AppFile {
 public:
  AppFile(std::shared_ptr<AppFolder> folder, std::string path, Validators validators);
  ~AppFile();
  AppFile(const AppFile&) = delete;
  AppFile& operator=(const AppFile&) = delete;

  const std::string& path() const { return path_; }
  const Validators& validators() const { return validators_; }

 private:
  std::shared_ptr<AppFolder> folder_;
  std::string path_;
  Validators validators_;
};

using AppLease = std::shared_ptr<const AppFile>;

// The app files of all the jobs of one helper. One fetch per address runs at
// a time, and every job that asks for that address meanwhile gets its
// outcome. The last whole file of an address serves later jobs as long as
// the server says it has not changed. Each fetch writes a file of its own,
// so a job never sees a half-written file, and a new version never disturbs
// a job that installs the one before.
class AppFiles {
 public:
  // Fetches address into the open, empty file fd (at path), asking whether
  // the file that known describes has changed.
  using Fetch = std::function<std::expected<Fetched, Error>(
      const std::string& address, int fd, const std::string& path, const Validators& known)>;

  // The files go into a folder of their own (mode 0700) that is made in dir
  // when the first is needed.
  AppFiles(std::string dir, Fetch fetch);
  ~AppFiles();  // end()
  AppFiles(const AppFiles&) = delete;
  AppFiles& operator=(const AppFiles&) = delete;

  // The whole app file for address (compared byte for byte), or the failure
  // of its fetch.
  std::expected<AppLease, Error> get(const std::string& address);

  // How many jobs wait for the fetch of address that is under way, the one
  // that fetches included; 0 when none runs.
  size_t waiting(const std::string& address) const;

  // Removes every file and the folder. Later calls of get fail, and a file
  // let go later leaves nothing to remove.
  void end();

 private:
  struct Flight;
  struct Entry {
    AppLease current;                // the last whole file, when it can be asked about
    std::shared_ptr<Flight> flight;  // the fetch under way
  };

  std::expected<std::string, Error> folderLocked();
  std::expected<AppLease, Error> fetchInto(const std::string& folder, const std::string& address,
                                           const AppLease& known);

  const std::string dir_;
  const Fetch fetch_;
  const std::shared_ptr<AppFolder> folder_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  bool ended_ = false;
};

}  // namespace tovana::helper
