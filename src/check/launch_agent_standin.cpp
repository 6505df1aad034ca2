// Elsewhere than on macOS no local network privacy stands between the
// helper's service and the TVs.

#include "check/launch_agent.h"

namespace tovana::check {

std::vector<Finding> launchAgentFindings(const Env&) { return {}; }

}  // namespace tovana::check
