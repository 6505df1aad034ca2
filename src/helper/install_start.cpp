#include <system_error>
#include <thread>

#include "helper/install.h"

namespace tovana::helper {

JobStarter detachedJobStarter(std::shared_ptr<const InstallDeps> deps) {
  return [deps = std::move(deps)](std::shared_ptr<Sender> sender, Job job) {
    try {
      std::thread([deps, sender, job]() mutable { install(sender, std::move(job), *deps); })
          .detach();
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
