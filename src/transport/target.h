#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

// Where a WebSocket endpoint address leads.
namespace tovana::ws {

struct Target {
  bool tls = false;
  std::string host;       // no brackets, a trailing dot kept: for resolving
  std::string port;       // always set
  std::string authority;  // host and port as written in the address (Host header)
  std::string resource;   // path and query
};

// Reads a "ws://" or "wss://" address (Boost.URL): host required, port 80 or
// 443 when it has none, a path that starts with "/" ("/" when empty).
std::expected<Target, Error> parseTarget(std::string_view url);

// A port as a number; 0 when the text is not one.
unsigned short portNumber(std::string_view text);

// host:port, an IPv6 address in brackets.
std::string hostAndPort(const std::string& host, const std::string& port);

}  // namespace tovana::ws
