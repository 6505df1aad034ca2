#include "base/process.h"

// Filled in with the installation job.
namespace tovana {

RunResult runCaptured(const std::string& program, const std::vector<std::string>&,
                      std::chrono::milliseconds) {
  return {"", Error("running " + program + " is not built yet")};
}

}  // namespace tovana
