#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "transport/websocket.h"

namespace tovana::ws {

// Query values of one session, in any order; they are written sorted by key.
using Query = std::vector<std::pair<std::string, std::string>>;

// The /ws endpoint address for one base address: "ws" only for the scheme
// http, "wss" otherwise; host with port; the base path without trailing "/";
// "/ws?" and the form-encoded query with its keys in byte order.
std::expected<std::string, Error> endpointAddress(std::string_view base, const Query& query);

// The dial procedure: opens the endpoint of one base address with the
// User-Agent header and the 10-second opening time-out. What the opening
// saw goes to report when given.
std::expected<std::unique_ptr<ws::Connection>, Error> dialOne(const ws::Dialer& dialer,
                                                              std::string_view base,
                                                              const Query& query,
                                                              OpeningReport* report = nullptr);

// An open connection and the base address it was opened through.
struct Dialed {
  std::unique_ptr<ws::Connection> conn;
  std::string base;
};

// The dial loop: tries the bases in order with no pause; the first that
// opens wins. Else "can't reach Tovana Screens (<last error>)".
std::expected<Dialed, Error> dialLoop(const ws::Dialer& dialer, const std::vector<std::string>& bases,
                                      const Query& query);

// Names with fixed addresses, looked up before the system's resolver (as
// curl's --resolve does; tests use it for names that resolve to several
// addresses).
using Hosts = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The real dialer: Beast over TCP, TLS for wss, a proxy from the environment
// (http, https, socks4, socks4a, socks5, socks5h). A host with several
// addresses is connected Happy Eyeballs style.
// The proxy and certificate variables are read from env.
ws::Dialer networkDialer(Env env, Hosts hosts = {});

}  // namespace tovana::ws
