#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/output.h"
#include "transport/dial.h"
#include "transport/websocket.h"
#include "helper/install.h"
#include "helper/job.h"
#include "helper/sender.h"
#include "settings/config.h"

namespace tovana::helper {

// What helper mode works with; the app builds the real ones.
struct HelperDeps {
  ws::Dialer dialer;
  std::vector<std::string> servers;                    // the service addresses
  Env env;                                             // for the settings file
  std::function<void(std::chrono::seconds)> pause;    // the wait between sessions
  Output* out = nullptr;
  JobStarter startJob;
};

// The query of one session: the saved token wins over the code.
ws::Query helperQuery(const Config& config, const std::string& code);

// One connection from dial to end. Never succeeds: returns errBadCode() for
// close codes 4003 and 4005, else the error that ended it. Changes config in
// place and saves it after "helper-hello" and "helper-token".
Error helperSession(Config& config, const std::string& code, const HelperDeps& deps);

// Helper mode: sessions one after the other, 5 seconds apart, until the code
// or token is refused; then the final message.
void runHelper(const std::string& code, const HelperDeps& deps);

}  // namespace tovana::helper
