#include "helper/app_files.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "base/fs.h"

namespace tovana::helper {

// The helper's folder as its files see it. Once it has ended, letting a file
// go removes nothing: the folder went as a whole.
struct AppFolder {
  std::mutex mu;
  std::string path;  // empty until made
  bool ended = false;
};

// One fetch of an address and the jobs that wait for it.
struct AppFiles::Flight {
  size_t waiting = 1;  // the job that fetches
  bool finished = false;
  std::expected<AppLease, Error> outcome = std::unexpected(Error("the fetch did not finish"));
  std::condition_variable done;
};

namespace {

constexpr const char* kEnded = "the helper has ended";

}  // namespace

AppFile::AppFile(std::shared_ptr<AppFolder> folder, std::string path, Validators validators)
    : folder_(std::move(folder)), path_(std::move(path)), validators_(std::move(validators)) {}

AppFile::~AppFile() {
  std::lock_guard lock(folder_->mu);
  if (!folder_->ended) ::unlink(path_.c_str());
}

AppFiles::AppFiles(std::string dir, Fetch fetch)
    : dir_(std::move(dir)), fetch_(std::move(fetch)), folder_(std::make_shared<AppFolder>()) {}

AppFiles::~AppFiles() { end(); }

std::expected<std::string, Error> AppFiles::folderLocked() {
  std::lock_guard lock(folder_->mu);
  if (!folder_->path.empty()) return folder_->path;
  // Made exclusively, so nothing planted in a shared temporary folder can
  // lead the downloads elsewhere.
  const std::string before = dir_ + "/tovana-screens-";
  auto made = createUniqueFolder(before);
  if (!made) {
    return std::unexpected(
        Error("mkdir " + uniquePattern(before) + ": " + std::strerror(made.error())));
  }
  folder_->path = *made;
  return folder_->path;
}

std::expected<AppLease, Error> AppFiles::fetchInto(const std::string& folder,
                                                   const std::string& address,
                                                   const AppLease& known) {
  const std::string before = folder + "/tovana-screens-";
  auto file = createUniqueFile(before, ".apk");
  if (!file) {
    return std::unexpected(Error("open " + uniquePattern(before, ".apk") + ": " +
                                 std::strerror(file.error())));
  }
  ::fcntl(file->fd, F_SETFD, FD_CLOEXEC);  // not for the adb commands of other jobs
  auto got = fetch_(address, file->fd, file->path, known ? known->validators() : Validators{});
  ::close(file->fd);
  if (got && got->freshness == Freshness::unchanged && known) {
    ::unlink(file->path.c_str());
    return known;
  }
  if (!got || got->freshness == Freshness::unchanged) {  // nothing was asked about
    ::unlink(file->path.c_str());
    if (!got) return std::unexpected(got.error());
    return std::unexpected(Error("HTTP 304"));
  }
  return std::make_shared<const AppFile>(folder_, file->path, std::move(got->validators));
}

std::expected<AppLease, Error> AppFiles::get(const std::string& address) {
  std::unique_lock lock(mu_);
  if (ended_) return std::unexpected(Error(kEnded));
  Entry& entry = entries_[address];
  if (std::shared_ptr<Flight> flight = entry.flight) {
    ++flight->waiting;
    // Bounded by the fetch, which fails when its transfer stalls.
    flight->done.wait(lock, [&] { return flight->finished; });
    return flight->outcome;
  }
  auto flight = std::make_shared<Flight>();
  entry.flight = flight;
  const AppLease known = entry.current;
  auto folder = folderLocked();
  lock.unlock();

  auto outcome = folder ? fetchInto(*folder, address, known)
                        : std::expected<AppLease, Error>(std::unexpected(folder.error()));

  lock.lock();
  AppLease replaced;  // let go once the lock is released
  if (ended_) {
    outcome = std::unexpected(Error(kEnded));
  } else {
    Entry& after = entries_[address];
    if (outcome && *outcome != known) {
      // Only a file that can be asked about serves later jobs.
      replaced = std::exchange(after.current,
                               (*outcome)->validators().empty() ? AppLease() : *outcome);
    }
    after.flight.reset();
    if (!after.current) entries_.erase(address);
  }
  flight->outcome = outcome;
  flight->finished = true;
  flight->done.notify_all();
  lock.unlock();
  return outcome;
}

size_t AppFiles::waiting(const std::string& address) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end() || !it->second.flight) return 0;
  return it->second.flight->waiting;
}

void AppFiles::end() {
  std::map<std::string, Entry> entries;  // let go once the locks are released
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    entries.swap(entries_);
  }
  std::lock_guard lock(folder_->mu);
  if (!folder_->ended && !folder_->path.empty()) removeTree(folder_->path);
  folder_->ended = true;
}

}  // namespace tovana::helper
