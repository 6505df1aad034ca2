#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovana::test {

// An HTTP CONNECT proxy on 127.0.0.1 with a free port, on threads of its own.
// It opens tunnels to loopback addresses only.
class ConnectProxy {
 public:
  struct Options {
    std::string user;      // when set, Basic credentials user:password are required (407)
    std::string password;
    int refuseWith = 0;    // when set, every request is answered with this status
  };

  // One request as the proxy saw it.
  struct Request {
    std::string method;
    std::string target;  // "host:port"
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;      // the proxy's answer

    std::optional<std::string> header(std::string_view name) const;
  };

  ConnectProxy();
  explicit ConnectProxy(Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:<port>", with "user:password@" when given.
  std::string url(std::string_view user = {}, std::string_view password = {}) const;
  std::vector<Request> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana::test
