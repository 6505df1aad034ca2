#include "check/share_check.h"

#include <fmt/format.h>

#include "base/process.h"
#include "quickshare/quickshare.h"

namespace tovana::check {

Group quickShareGroup(const Env& env) {
  Group group{"Quick share", {}};
  const std::string opener = quickshare::browserOpener();
  const std::string found = findInPath(opener, envValue(env, "PATH"));
  if (found.empty()) {
#ifdef __APPLE__
    const std::string remedy = "Add /usr/bin to PATH: macOS keeps open there";
#else
    const std::string remedy =
        "Install xdg-utils (Debian package xdg-utils) or put xdg-open on PATH; the Share page "
        "address is printed either way, to open by hand";
#endif
    group.findings.push_back(failed(fmt::format("No {} on PATH", opener), remedy));
  } else {
    group.findings.push_back(passed(fmt::format("Browser opener: {}", found)));
  }
  return group;
}

}  // namespace tovana::check
