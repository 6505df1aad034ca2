#include "check/check.h"

#include <fmt/format.h>

#include "app/options.h"
#include "check/helper_check.h"
#include "check/remote_check.h"
#include "check/report.h"
#include "check/screens_check.h"
#include "check/settings_check.h"
#include "check/share_check.h"
#include "settings/config.h"
#include "settings/servers.h"

namespace tovana::check {

std::string usageText(const std::string& serverDefault) {
  std::string text =
      "Usage: tovana-check [-server address]\n"
      "       tovana-check settings-folder\n"
      "Checks what Tovana Control needs on this computer and says how to fix what is missing;\n"
      "settings-folder prints the folder of Tovana Control's settings and checks nothing.\n"
      "  -server string\n"
      "    \tTovana Screens address";
  if (!serverDefault.empty()) text += fmt::format(" (default \"{}\")", serverDefault);
  text += "\n";
  return text;
}

int runCheck(const std::vector<std::string>& args, const Deps& deps) {
  const std::string serverDefault = envValue(deps.env, "TOVANA_SCREENS_URL");
  const app::Parsed parsed = app::parseOptions(args, serverDefault);
  switch (parsed.result) {
    case app::ParseResult::Help:
      deps.out.prompt(usageText(serverDefault));
      return 0;
    case app::ParseResult::Error:
      deps.err.prompt(parsed.message + "\n" + usageText(serverDefault));
      return 2;
    case app::ParseResult::Run:
      break;
  }
  const auto& words = parsed.options.words;
  if (words.size() == 1 && words.front() == "settings-folder") {
    deps.out.line(configDir(deps.env));
    return 0;
  }
  if (!words.empty()) {
    deps.err.prompt(fmt::format("unexpected argument: {}\n{}", parsed.options.words.front(),
                                usageText(serverDefault)));
    return 2;
  }

  std::vector<Group> groups;
  auto show = [&](Group group) {
    deps.out.prompt(render(group));
    groups.push_back(std::move(group));
  };
  show(settingsGroup(deps.env));
  const auto dialer = deps.loadDialer();
  const std::vector<std::string> bases =
      candidates(deps.env, serverList(parsed.options.server));
  for (Group& g : screensGroups(bases, dialer, deps.env)) show(std::move(g));
  show(remoteControlGroup(deps.environ));
  show(siteHelperGroup(deps.env, deps.wait));
  show(quickShareGroup(deps.env));

  const bool ok = allPassed(groups);
  deps.out.line(ok ? "Everything Tovana Control needs is in place."
                   : "Some checks failed: the lines under ✗ say what to do.");
  return ok ? 0 : 1;
}

}  // namespace tovana::check
