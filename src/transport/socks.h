#pragma once

// Tunnels through SOCKS proxies: SOCKS4 and SOCKS4a, SOCKS5 (RFC 1928) with
// the user name and password login of RFC 1929.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "transport/happy_eyeballs.h"
#include "transport/proxy.h"

namespace tovana::ws {

// Where the tunnel leads.
struct SocksTarget {
  std::string host;  // the name, for the proxy to resolve (socks4a, socks5h)
  std::optional<boost::asio::ip::address> address;  // resolved here (socks4, socks5)
  std::uint16_t port = 0;
};

// Asks the proxy (scheme socks4, socks4a, socks5 or socks5h) on socket for a
// connection to target; the failure says why the tunnel is not open. The
// proxy's password never appears in its text.
boost::asio::awaitable<Status> socksConnect(Socket& socket, const Proxy& proxy,
                                                 const SocksTarget& target);

}  // namespace tovana::ws
