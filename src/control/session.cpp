#include "control/session.h"

#include <string_view>

#include <fmt/format.h>

#include "base/scope_exit.h"
#include "base/terminal_text.h"
#include "transport/dial.h"

namespace tovana::control {

namespace {

constexpr int kMaxFailures = 20;
constexpr std::chrono::seconds kRetryPause{3};

}  // namespace

SessionEnd run(const std::string& code, const SessionDeps& deps) {
  Output& out = *deps.out;
  // Each message is read and handled on this thread: the only one that uses
  // the connection.
  const ws::Dialer readHere = [&deps](const ws::DialOptions& options) {
    ws::DialOptions here = options;
    here.drive = ws::Drive::reader;
    return deps.dialer(here);
  };
  auto dialed = dialLoop(readHere, deps.bases, {{"role", "agent"}, {"code", code}, {"os", "Mac"}});
  if (!dialed) return {false, std::unexpected(dialed.error())};
  // Closing the connection sends no close frame of our own.
  std::unique_ptr<ws::Connection> conn = std::move(dialed->conn);
  // What the TV held (a button pressed for a drag) is let go on every way out.
  ScopeExit letGo([&deps] {
    if (deps.watchLoss) deps.watchLoss({});
    if (deps.ended) deps.ended();
  });
  if (deps.watchLoss) deps.watchLoss([c = conn.get()] { return c->lost(); });

  bool greeted = false;
  Msg msg;
  for (;;) {
    // Lines held back (dry-run events) go out before we wait on the network.
    if (!conn->pending()) out.flush();
    auto read = conn->readView();
    if (!read) {
      conn->close();
      const std::optional<int> closeCode = read.error().closeCode;
      if (closeCode == 4003 || closeCode == 4029) return {greeted, std::unexpected(errBadCode())};
      if (closeCode == 4000) {
        out.line("Another Tovana Control took over this share.");
        return {greeted, {}};
      }
      return {greeted, fail(read.error().text)};
    }
    reset(msg);
    if (!decodeMsg(*read, msg)) continue;
    // Compared as views: the length first, no strlen.
    const std::string_view type = msg.Type;
    if (type == "input") {
      deps.handle(msg);
    } else if (type == "control-hello") {
      out.line(fmt::format(
          "✓ Connected. The TV can now control this computer while {} shares the screen.",
          terminalText(msg.Name)));
      out.line("  Keep this window open. Close it (or turn off “Allow control”) to stop.");
      greeted = true;
    } else if (type == "control-off") {
      out.line("Control turned off: " + terminalText(msg.Reason));
      conn->close();
      return {greeted, {}};
    }
  }
}

Status runWithRetry(const std::string& code, const SessionDeps& deps) {
  int failures = 0;
  Status last;
  while (failures < kMaxFailures) {
    SessionEnd result = run(code, deps);
    if (result.status) return {};
    if (result.status.error().is(errBadCode())) return result.status;
    deps.out->line("Connection lost — reconnecting…");
    deps.pause(kRetryPause);
    // A greeted attempt starts the count again, at 1.
    failures = result.greeted ? 1 : failures + 1;
    last = std::move(result.status);
  }
  return last;
}

}  // namespace tovana::control
