#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/line_reader.h"
#include "base/output.h"
#include "settings/config.h"

namespace tovana::quickshare {

// The room-code list made from text: fields of ASCII letters, digits, "-" and
// "_" (everything else separates), 1 to 64 characters each, at most ten,
// upper-cased and joined with ",".
std::string roomCodes(std::string_view text);

// The Share page address: base without trailing "/", "/go/", the list.
std::string quickShareURL(std::string_view base, std::string_view list);

// The program that opens an address in the desktop's default browser, looked
// up in PATH: "open" on macOS, "xdg-open" elsewhere.
const char* browserOpener();

// Opens address in the default browser without waiting for it; under
// TOVANA_CONTROL_DRYRUN only prints what it would open.
Status openBrowser(const std::string& address, const Env& env, Output& out);

// What quick share uses of the rest of the program.
struct Deps {
  Output& out;
  const std::vector<std::string>& servers;
  std::function<Config()> loadConfig;
  std::function<void(Config)> saveConfig;
  std::function<Status(const std::string& address)> openBrowser;
};

// The whole quick-share flow, reading any answer from reader.
void quickShare(LineReader& reader, const std::string& codes, const Deps& deps);

}  // namespace tovana::quickshare
