#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "helper/install.h"

namespace tovana::helper {

namespace {

// Open files kept for the session, the libraries and the system, and the
// most one job holds at a time: an adb command's pipe, or a download's
// socket, name look-up, certificate files and app file.
constexpr uint64_t kReservedFiles = 48;
constexpr uint64_t kFilesPerJob = 16;

// Lets at most a fixed number of jobs run at once; the others wait their turn.
class JobGate {
 public:
  explicit JobGate(size_t slots) : free_(slots) {}

  void enter() {
    std::unique_lock lock(mu_);
    // Bounded by the running jobs: each of their commands has a time-out.
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }

  void leave() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t free_;
};

}  // namespace

size_t jobsAtOnce(uint64_t openFiles) {
  if (openFiles <= kReservedFiles + kFilesPerJob) return 1;
  return size_t(std::min<uint64_t>((openFiles - kReservedFiles) / kFilesPerJob, SIZE_MAX));
}

JobStarter detachedJobStarter(std::shared_ptr<const InstallDeps> deps, size_t atOnce) {
  auto gate = std::make_shared<JobGate>(std::max<size_t>(atOnce, 1));
  return [deps = std::move(deps), gate](std::shared_ptr<Sender> sender, Job job) {
    try {
      std::thread([deps, gate, sender, job]() mutable {
        gate->enter();
        install(sender, std::move(job), *deps);
        gate->leave();
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to run it on: the job fails at once.
      sender->send({{"error", std::string("could not start the job: ") + e.what()},
                    {"job", job.JobId},
                    {"ok", false},
                    {"type", "install-done"}});
    }
  };
}

}  // namespace tovana::helper
