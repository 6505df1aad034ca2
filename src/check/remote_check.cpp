#include "check/remote_check.h"

#include <fmt/format.h>

#include <string_view>

#include "input/status.h"

#ifdef __linux__
#include "check/remote_x11.h"
#endif

namespace tovana::check {

std::vector<Finding> macFindings() {
  std::vector<Finding> out;
  if (input::accessibilityGranted()) {
    out.push_back(passed("Accessibility: this app may control the computer"));
  } else {
    out.push_back(failed(
        "Accessibility: this app may not control the computer, so remote control does nothing",
        "System Settings → Privacy & Security → Accessibility → turn on the terminal app (Terminal, "
        "iTerm, …); one that is on already but was updated must be removed with − and added "
        "again with +"));
  }
  if (const auto holder = input::secureInputHolder()) {
    // macOS names the application that last turned it on, not always the
    // one keeping it on.
    const std::string who = holder->empty() ? "" : ", last turned on by " + quoted(*holder);
    out.push_back(failed(
        fmt::format("Secure keyboard entry is on{}: keys and text from the TV are dropped", who),
        fmt::format("Leave the password field in {}, or turn off its Secure Keyboard Entry (in "
                    "Terminal: the Terminal menu), or quit it",
                    holder->empty() ? "the application that holds it" : quoted(*holder))));
  } else {
    out.push_back(passed("Secure keyboard entry: off"));
  }
  const input::DisplaySize size = input::mainDisplaySize();
  out.push_back(passed(fmt::format("Main display: {}×{} points", size.width, size.height)));
  return out;
}

namespace {

// Whether env (as environ has it) sets TOVANA_CONTROL_DRYRUN to a value.
bool dryRun(const char* const* env) {
  constexpr std::string_view kSet = "TOVANA_CONTROL_DRYRUN=";
  for (const char* const* p = env; p && *p; ++p) {
    const std::string_view entry(*p);
    if (entry.starts_with(kSet) && entry.size() > kSet.size()) return true;
  }
  return false;
}

}  // namespace

Group remoteControlGroup(const char* const* env) {
  Group group{"Remote control", {}};
  if (dryRun(env)) {
    // A dry run injects nothing: no display, no permission is asked for.
    group.findings.push_back(passed(
        "TOVANA_CONTROL_DRYRUN is set: remote control prints each input event instead of "
        "injecting it, and needs no display or permission"));
    return group;
  }
#ifdef __linux__
  group.findings = linuxFindings(env);
#else
  (void)env;
  group.findings = macFindings();
#endif
  return group;
}

}  // namespace tovana::check
