#include "quickshare/quickshare.h"

#include <fmt/format.h>

#include "base/process.h"
#include "base/text.h"
#include "settings/servers.h"

namespace tovana::quickshare {

namespace {

constexpr size_t kMaxCodes = 10;
constexpr size_t kMaxCodeLength = 64;

bool isCodeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The program that opens an address in the desktop's default browser.
#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

}  // namespace

const char* browserOpener() { return kOpener; }

std::string roomCodes(std::string_view text) {
  // Every byte outside the code characters separates: non-ASCII characters
  // and invalid UTF-8 consist of such bytes only.
  std::string list;
  size_t accepted = 0;
  size_t i = 0;
  while (i < text.size() && accepted < kMaxCodes) {
    if (!isCodeChar(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isCodeChar(text[end])) ++end;
    if (end - i <= kMaxCodeLength) {
      if (accepted > 0) list.push_back(',');
      list += toUpperAscii(text.substr(i, end - i));
      ++accepted;
    }
    i = end;
  }
  return list;
}

std::string quickShareURL(std::string_view base, std::string_view list) {
  std::string url(trimTrailingSlashes(base));
  url += "/go/";
  url += list;
  return url;
}

Status openBrowser(const std::string& address, const Env& env, Output& out) {
  if (!envValue(env, "TOVANA_CONTROL_DRYRUN").empty()) {
    out.line("(dry run) would open " + address);
    return {};
  }
  return spawnDetached(kOpener, {address});
}

void quickShare(LineReader& reader, const std::string& codes, const Deps& deps) {
  Config config = deps.loadConfig();
  std::string list = roomCodes(codes);
  if (list.empty()) {
    if (!config.QuickRoom.empty()) {
      deps.out.prompt(fmt::format(
          "Your usual room: {}. Press Enter to use it, or type other TV code(s): ", config.QuickRoom));
    } else {
      deps.out.prompt(
          "Type the TV code (6 letters/numbers, shown in the dashboard or with “Identify”; several: "
          "A1B2C3,D4E5F6): ");
    }
    std::string answer;
    reader.readLine(answer);  // a failed read counts as what was read
    list = roomCodes(answer);
    if (list.empty()) list = config.QuickRoom;
  }
  if (list.empty()) {
    deps.out.line("No TV code given.");
    return;
  }
  const std::string url = quickShareURL(shareBase(config, deps.servers), list);
  if (list != config.QuickRoom) {
    config.QuickRoom = list;
    deps.saveConfig(config);
  }
  deps.out.line("Opening " + url);
  deps.out.line(
      "Sign in if asked, then click “Share my screen”. Tip: on the Share page Ctrl+Shift+S (⌘⇧S on "
      "Mac) shares to this room again.");
  if (Status opened = deps.openBrowser(url); !opened) {
    deps.out.line("Couldn't open the browser: " + opened.error().text() +
                  " — open the link above yourself.");
  }
}

}  // namespace tovana::quickshare
