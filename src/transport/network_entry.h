#pragma once

// The real dialer lives in a module of its own (tovana-network.so): the
// WebSocket client with TLS, the proxy tunnels and the system's trust roots,
// and with them OpenSSL. The program loads it when its first session starts,
// so that it starts, shows its help and its menu without loading OpenSSL.

#include "base/env.h"
#include "transport/websocket.h"

namespace tovana::ws {

// The module's file name, the same on every system.
inline constexpr const char* kNetworkModule = "tovana-network.so";

// The module's one entry, by name; the number changes with its signature.
inline constexpr const char* kNetworkEntry = "tovana_network_dialer_1";

// Sets *out to networkDialer(*env).
using NetworkEntry = void (*)(const Env* env, Dialer* out);

}  // namespace tovana::ws
