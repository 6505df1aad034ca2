#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovana::test {

// A proxy on 127.0.0.1 with a free port, on threads of its own: HTTP
// CONNECT, SOCKS4, SOCKS4a and SOCKS5 (told apart by the first byte), with
// TLS in front when asked (an https:// proxy). It opens tunnels to loopback
// addresses only; names ending in ".test" (or ".test.") stand for 127.0.0.1.
class ConnectProxy {
 public:
  struct Options {
    // When set, credentials are required: Basic user:password (else 407),
    // the SOCKS5 login of RFC 1929, the SOCKS4 user id.
    std::string user;
    std::string password;
    int refuseWith = 0;    // when set, every request is refused (HTTP: with this status)
    bool tls = false;      // TLS in front, with TestCa's server() certificate
    std::string certFile{};  // another certificate and key for the TLS in front
    std::string keyFile{};
  };

  // One request as the proxy saw it.
  struct Request {
    std::string method;  // "CONNECT", "SOCKS4", "SOCKS4a" or "SOCKS5"
    std::string target;  // "host:port"; SOCKS: "[v6]:port" for an IPv6 address
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user;      // SOCKS: the user id or login name
    std::string password;  // SOCKS5: the login password
    bool byName = false;   // SOCKS: the client sent a name, not an address
    int status = 0;        // the proxy's answer (SOCKS: its reply code)

    std::optional<std::string> header(std::string_view name) const;
  };

  ConnectProxy();
  explicit ConnectProxy(Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:<port>" ("https://localhost:<port>" with TLS), with
  // "user:password@" when given.
  std::string url(std::string_view user = {}, std::string_view password = {}) const;
  // The same with another scheme, e.g. "socks5h".
  std::string schemeUrl(std::string_view scheme, std::string_view user = {},
                        std::string_view password = {}) const;
  std::vector<Request> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana::test
