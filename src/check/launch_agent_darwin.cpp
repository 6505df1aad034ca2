// The launchd agents' notes on macOS, where local network privacy applies.

#include "check/launch_agent.h"

namespace tovana::check {

std::vector<Finding> launchAgentFindings(const Env& env) {
  return launchAgentNotes(envValue(env, "HOME"));
}

}  // namespace tovana::check
