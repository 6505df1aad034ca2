#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/process.h"
#include "helper/app_files.h"
#include "helper/job.h"
#include "helper/provision.h"
#include "helper/sender.h"

namespace tovana::helper {

// Runs a program and collects its output (runCaptured, or a test's wrapper).
using Runner = std::function<RunResult(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout)>;

// Starts the adb server of each adb program once, before the first job that
// runs that program gives its first command: jobs that start at the same
// time would otherwise each start one, and all but one fail. The other jobs
// of that program wait until it has run.
class AdbServers {
 public:
  // Runs start the first time program comes, and waits for a start under way.
  void startOnce(const std::string& program, const std::function<void()>& start);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::once_flag>> started_;
};

// What one installation job works with; the app builds the real ones.
struct InstallDeps {
  std::function<std::expected<std::string, Error>(const Progress& progress)> ensureADB;
  std::shared_ptr<AppFiles> apps;                   // the app files of all jobs
  Runner run;
  // After a missed connect, and between the checks while the TV asks
  // whether to allow debugging.
  std::function<void(std::chrono::seconds)> pause;
  Output* out = nullptr;
  // How long one second of a command's time-out lasts (tests shorten it).
  std::chrono::milliseconds second{1000};
  // Shared by the jobs that these deps start.
  std::shared_ptr<AdbServers> servers = std::make_shared<AdbServers>();
};

// Installs the app on the TV of one "install" message and starts it,
// reporting every step through send and ending with one "install-done".
void install(const std::shared_ptr<Sender>& send, Job job, const InstallDeps& deps);

// Starts one installation job for an "install" message and returns at once.
using JobStarter = std::function<void(std::shared_ptr<Sender> sender, Job job)>;

// Starts each job on a detached thread of its own with deps. At most atOnce
// jobs run at the same time, the others wait for their turn; the program lets
// as many run as the open-files limit leaves descriptors for (jobsAtOnce).
JobStarter detachedJobStarter(std::shared_ptr<const InstallDeps> deps, size_t atOnce);

// How many jobs may run at once when this process may have openFiles files
// open: never fewer than one.
size_t jobsAtOnce(uint64_t openFiles);

// text as one POSIX shell word: single-quoted, an embedded ' as '\''.
std::string shellQuote(std::string_view text);

}  // namespace tovana::helper
