#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/output.h"
#include "transport/websocket.h"

namespace tovana::check {

// What tovana-check works with; tests give their own.
struct Deps {
  Env env;
  const char* const* environ = nullptr;  // the same environment, as environ has it
  // The network module's dialer, or why it cannot be loaded.
  std::function<std::expected<ws::Dialer, Error>()> loadDialer;
  Output& out;
  Output& err;
  std::chrono::milliseconds wait{std::chrono::seconds(10)};  // for adb and the repository
};

// The usage text, ending in a line feed.
std::string usageText(const std::string& serverDefault);

// Parses args (without the program name), prints the report group by group
// and returns the exit status: 0 when every check passed, 1 otherwise, 2 for
// a usage error.
int runCheck(const std::vector<std::string>& args, const Deps& deps);

}  // namespace tovana::check
