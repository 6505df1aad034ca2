#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// What one installation job works with; the app builds the real ones.
struct InstallDeps {
  std::function<std::expected<std::string, Error>(const Progress& progress)> ensureADB;
  std::shared_ptr<AppFiles> apps;                   // the app files of all jobs
  Runner run;
  std::function<void(std::chrono::seconds)> pause;  // after a missed connect
  Output* out = nullptr;
  // How long one second of a command's time-out lasts (tests shorten it).
  std::chrono::milliseconds second{1000};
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
