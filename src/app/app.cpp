#include "app/app.h"

#include <fmt/format.h>

#include "app/modes.h"
#include "app/options.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "settings/servers.h"

namespace tovana::app {

namespace {

// The menu; runs the chosen mode. Returns false when remote control was chosen.
bool menu(Terminal term, const Modes& modes) {
  const Config config = modes.loadConfig();
  term.out.line("What would you like to do?");
  term.out.line("  1) Let a TV control this computer while I share my screen");
  if (!config.HelperToken.empty()) {
    term.out.line(fmt::format(
        "  2) Run as the site helper for {} (installs Tovana Screens on new Android TVs here)",
        terminalText(config.HelperSite)));
  } else {
    term.out.line("  2) Make this computer a site helper (installs Tovana Screens on new Android TVs here)");
  }
  if (!config.QuickRoom.empty()) {
    term.out.line(fmt::format(
        "  3) Quick share — open the Share page for my usual room ({})", config.QuickRoom));
  } else {
    term.out.line("  3) Quick share — open the Share page with my usual TV picked");
  }
  term.out.prompt("Type 1, 2 or 3: ");
  std::string answer;
  term.in.readLine(answer);  // at end of input what was read counts
  const std::string_view choice = trimSpace(answer);
  if (choice == "3") {
    modes.quickShare(term.in, "");
    return true;
  }
  if (choice == "2") {
    std::string code;
    if (config.HelperToken.empty()) {
      term.out.prompt("Type the helper code from the dashboard (Screens → Add screen → Site helpers): ");
      std::string line;
      term.in.readLine(line);
      code = cleanCode(line);
    }
    modes.runHelper(code);
    return true;
  }
  term.out.line("");
  return false;
}

}  // namespace

void remoteControl(const std::string& firstCode, Terminal term, const Modes& modes) {
  if (!modes.inputReady()) {
    term.out.line("⚠  Allow this app to control the computer first:");
    term.out.line("   System Settings → Privacy & Security → Accessibility → turn on Terminal (or Tovana Control).");
    term.out.line("   Then quit and open Tovana Control again.");
    term.out.line("");
  }
  std::string pending = firstCode;
  for (;;) {
    if (pending.empty()) {
      term.out.prompt("Type the code shown on the Share page: ");
      if (!term.in.readLine(pending)) return;
    }
    const std::string code = cleanCode(pending);
    pending.clear();
    if (code.size() != 6) {
      term.out.line("The code has 6 letters and numbers.");
      continue;
    }
    Status status = modes.runWithRetry(code);
    if (!status) {
      if (status.error().is(errBadCode())) {
        term.out.line("That code isn't active. On the Share page, click “Allow control” and type the code it shows.");
      } else {
        term.out.line("Disconnected: " + terminalText(status.error().text()));
      }
    }
  }
}

int runMain(const std::vector<std::string>& args, const Env& env, Terminal term,
            const Modes& modes) {
  const std::string serverDefault = envValue(env, "TOVANA_SCREENS_URL");
  Parsed parsed = parseOptions(args, serverDefault);
  switch (parsed.result) {
    case ParseResult::Help:
      term.err.prompt(usageText(serverDefault));
      return 0;
    case ParseResult::Error:
      term.err.prompt(parsed.message + "\n" + usageText(serverDefault));
      return 2;
    case ParseResult::Run:
      break;
  }
  applyServerOverride(parsed.options.server);

  term.out.line(fmt::format("Tovana Control {} — for Tovana Screens TVs", kVersion));
  term.out.line("");

  const Choice choice = chooseMode(parsed.options.words);
  switch (choice.mode) {
    case Mode::Helper:
      modes.runHelper(choice.text);
      return 0;
    case Mode::Share:
      modes.quickShare(term.in, choice.text);
      return 0;
    case Mode::Menu:
      if (menu(term, modes)) return 0;
      remoteControl("", term, modes);
      return 0;
    case Mode::Remote:
      remoteControl(choice.text, term, modes);
      return 0;
  }
  return 0;
}

}  // namespace tovana::app
