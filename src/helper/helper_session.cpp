#include "helper/helper_session.h"

#include <fmt/format.h>

#include "base/scope_exit.h"
#include "base/terminal_text.h"
#include "settings/servers.h"

namespace tovana::helper {

namespace {

constexpr auto kReconnectPause = std::chrono::seconds(5);

bool refusedByCloseCode(const ws::ReadFailure& failure) {
  return failure.closeCode && (*failure.closeCode == 4003 || *failure.closeCode == 4005);
}

}  // namespace

ws::Query helperQuery(const Config& config, const std::string& code) {
  ws::Query query{{"role", "helper"}, {"os", "Mac"}};
  if (!config.HelperToken.empty()) {
    query.emplace_back("token", config.HelperToken);
  } else {
    query.emplace_back("code", code);
  }
  return query;
}

Error helperSession(Config& config, const std::string& code, const HelperDeps& deps) {
  auto dialed = ws::dialLoop(deps.dialer, helperCandidates(config, deps.servers),
                                  helperQuery(config, code));
  if (!dialed) return dialed.error();
  config.Server = dialed->base;

  std::shared_ptr<ws::Connection> conn = std::move(dialed->conn);
  auto sender = std::make_shared<Sender>(conn);
  const ScopeExit closer([&sender] { sender->close(); });  // on every way out

  std::string message;
  for (;;) {
    auto read = conn->read(message);
    if (!read) {
      if (refusedByCloseCode(read.error())) return errBadCode();
      return Error(read.error().text);
    }
    Job job;
    if (!decodeJob(message, job)) continue;
    if (job.Type == "install") {
      deps.startJob(sender, std::move(job));
    } else if (job.Type == "helper-hello") {
      config.HelperName = job.Name;
      config.HelperSite = job.Site;
      saveConfig(config, deps.env);
      deps.out->line(fmt::format(
          "✓ Site helper “{}” ({}) is online. Keep this window open; TVs added in the dashboard "
          "will be installed from here.",
          terminalText(job.Name), terminalText(job.Site)));
    } else if (job.Type == "helper-token") {
      config.HelperToken = job.Token;
      saveConfig(config, deps.env);
    }
  }
}

void runHelper(const std::string& code, const HelperDeps& deps) {
  Config config = loadConfig(deps.env);
  std::string firstCode = code;  // good for the first attempt only
  for (;;) {
    Error err = helperSession(config, firstCode, deps);
    firstCode.clear();
    if (err.is(errBadCode())) break;
    deps.out->line("Connection lost — reconnecting in 5 seconds… " + terminalText(err.text()));
    deps.pause(kReconnectPause);
  }
  if (!config.HelperToken.empty()) {
    deps.out->line("This computer was removed as a site helper in the dashboard.");
    config.HelperToken.clear();
    saveConfig(config, deps.env);
  } else {
    deps.out->line(
        "That helper code isn't valid (codes last 30 minutes). Make a new one in the dashboard.");
  }
}

}  // namespace tovana::helper
