// The real dialer: Beast over TCP, TLS for wss, a proxy from the environment.
// Beast's WebSocket is compiled in this file only.

#include <boost/asio/ssl.hpp>
#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>

#include "transport/beast_connection.h"
#include "transport/buffered_socket.h"
#include "transport/dial.h"
#include "transport/link.h"
#include "transport/proxy.h"
#include "transport/target.h"

namespace tovana::ws {

namespace {

template <class Next>
std::expected<std::unique_ptr<ws::Connection>, Error> dialWith(
    const Target& target, const std::optional<Proxy>& proxy, const ws::Hosts& hosts,
    const ws::DialOptions& options) {
  auto conn = std::make_unique<BeastConnection<Next>>();
  if (auto status = conn->open(target, proxy, options.headers, hosts, options.timeout,
                               options.drive, options.report);
      !status) {
    return std::unexpected(status.error());
  }
  return conn;
}

}  // namespace

ws::Dialer networkDialer(Env env, Hosts hosts) {
  return [env = std::move(env), hosts = std::move(hosts)](const ws::DialOptions& options)
             -> std::expected<std::unique_ptr<ws::Connection>, Error> {
    auto target = parseTarget(options.url);
    if (!target) return std::unexpected(target.error());
    std::optional<Proxy> proxy =
        selectProxy(target->tls ? "wss" : "ws", target->host, target->port, env);
    // The address is not shown: it may hold a password.
    if (proxy && proxy->host.empty()) return fail("the proxy address cannot be read");
    if (proxy && proxy->scheme != "http" && proxy->scheme != "https" &&
        proxy->scheme != "socks4" && proxy->scheme != "socks4a" && proxy->scheme != "socks5" &&
        proxy->scheme != "socks5h") {
      return fail(fmt::format("proxy scheme “{}” is not supported", proxy->scheme));
    }
    if (target->tls) return dialWith<ssl::stream<Link>>(*target, proxy, hosts, options);
    return dialWith<BufferedSocket>(*target, proxy, hosts, options);
  };
}

}  // namespace tovana::ws
