#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace tovana {

// A proxy chosen for one request.
struct Proxy {
  std::string url;       // as given in the environment, e.g. "http://user:pw@proxy:3128"
  std::string host;      // proxy host name or address (no brackets)
  std::string port;      // decimal port; "1080" or "80"-style default filled in
  std::string user;      // decoded user name; empty when none
  std::string password;  // decoded password
};

// Chooses the proxy for a request to host:port with the given scheme ("http",
// "https", "ws" or "wss"), the way curl reads the environment:
// https_proxy/HTTPS_PROXY for https and wss, http_proxy (lower case only) for
// http and ws, and no_proxy/NO_PROXY exceptions ("*", host names, domain
// suffixes with or without a leading dot, IP addresses and CIDR ranges).
// Returns nullopt for a direct connection.
std::optional<Proxy> selectProxy(std::string_view scheme, std::string_view host,
                                 std::string_view port, const Env& env);

}  // namespace tovana
