#include "check/launch_agent.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace tovana::check {

std::vector<Finding> launchAgentNotes(const std::string& home) {
  std::vector<Finding> notes;
  if (home.empty()) return notes;
  for (const char* name : kLaunchAgents) {
    const std::string plist = home + "/Library/LaunchAgents/" + name;
    struct stat st{};
    if (::stat(plist.c_str(), &st) != 0) continue;
    notes.push_back(noted(
        fmt::format("The site helper starts under launchd ({}): on macOS 15 and later local network "
                    "privacy may keep it from the TVs without asking",
                    plist),
        "A job that fails with “No route to host” while `adb connect ADDRESS` works in Terminal shows "
        "it. Turn the helper on in System Settings → Privacy & Security → Local Network if it is "
        "listed there; else stop the agent and run `tovana-control helper` in Terminal, which macOS "
        "allows without asking"));
  }
  return notes;
}

}  // namespace tovana::check
