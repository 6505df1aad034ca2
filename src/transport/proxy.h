#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace tovana {

// A proxy chosen for one request.
struct Proxy {
  std::string url;       // as given in the environment, e.g. "http://user:pw@proxy:3128"
  std::string scheme;    // lower case; "http" when the address has none
  std::string host;      // proxy host name or address (no brackets); empty when the
                         // address cannot be read, so connecting through it fails
  std::string port;      // decimal port; 1080 when the address has none (443 for https)
  std::string user;      // decoded user name; empty when none
  std::string password;  // decoded password
};

// Chooses the proxy for a request to host:port with the given scheme ("http",
// "https", "ws" or "wss"), the way curl reads the environment:
// https_proxy/HTTPS_PROXY for https and wss, http_proxy (lower case only) for
// http and ws, else all_proxy/ALL_PROXY; no_proxy/NO_PROXY exceptions ("*" as
// the whole value, host names, domain suffixes with or without a leading dot,
// IP addresses and CIDR ranges). A variable that is set but empty counts as
// unset. Returns nullopt for a direct connection. Both the WebSocket and the
// downloads choose here. A proxy address that cannot be read
// is still returned (with an empty host) rather than silently bypassed.
std::optional<Proxy> selectProxy(std::string_view scheme, std::string_view host,
                                 std::string_view port, const Env& env);

// Whether a no_proxy list exempts host (a name or an address, brackets allowed).
bool noProxyMatches(std::string_view list, std::string_view host);

// Reads a proxy address as curl does: the scheme defaults to http and the
// port to 1080 (443 for https). The host stays empty when url cannot be read.
Proxy parseProxy(std::string_view url);

}  // namespace tovana
