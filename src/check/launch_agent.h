#pragma once

#include <string>
#include <vector>

#include "base/env.h"
#include "check/report.h"

namespace tovana::check {

// The launchd agents that start the site helper: the one `cmake --install`
// ships and the one `brew services` writes, in ~/Library/LaunchAgents.
inline constexpr const char* kLaunchAgents[] = {"co.tovana.control.helper.plist",
                                                "homebrew.mxcl.tovana-control.plist"};

// A note for each of those agents found under home: on macOS 15 and later
// local network privacy may keep the helper they start from the TVs.
std::vector<Finding> launchAgentNotes(const std::string& home);

// launchAgentNotes for the user's home on macOS; nothing elsewhere.
std::vector<Finding> launchAgentFindings(const Env& env);

}  // namespace tovana::check
