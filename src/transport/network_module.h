#pragma once

#include <expected>

#include "base/env.h"
#include "base/error.h"
#include "transport/websocket.h"

namespace tovana::ws {

// The real dialer (networkDialer(env)) from the network module, which is
// loaded on the first call and stays loaded. The module is looked for next to
// the program (a build tree), then in the folder it is installed to beside
// the program's bin folder (lib/tovana-control, or lib/<multiarch>/tovana-control
// on Debian). An error says why it cannot be loaded.
std::expected<Dialer, Error> loadNetworkDialer(Env env);

// A dialer that loads the network module on its first dial and then dials
// with the real one; while the module cannot be loaded, each dial fails with
// the reason.
Dialer moduleDialer(Env env);

}  // namespace tovana::ws
