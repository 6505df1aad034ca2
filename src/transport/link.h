#pragma once

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>
#include <utility>

#include "transport/happy_eyeballs.h"

namespace tovana::ws {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;

// The connection under the WebSocket: TCP to the service or to the proxy,
// with TLS to the proxy when that is an https:// one.
class Link {
 public:
  using executor_type = Socket::executor_type;
  using lowest_layer_type = Link;

  explicit Link(const executor_type& ex) : tcp_(ex) {}

  executor_type get_executor() noexcept { return tcp_.get_executor(); }
  Link& lowest_layer() noexcept { return *this; }
  Socket& tcp() noexcept { return proxyTls_ ? proxyTls_->next_layer() : tcp_; }
  // True when the bytes on the TCP connection are the stream's own (no TLS
  // with a proxy in between), so it may be read directly.
  bool plain() const noexcept { return !proxyTls_; }
  void close(beast::error_code& ec) { tcp().close(ec); }

  // From here on everything goes through TLS with the proxy.
  ssl::stream<Socket>& startProxyTls(ssl::context& ctx) {
    proxyTls_ = std::make_unique<ssl::stream<Socket>>(std::move(tcp_), ctx);
    return *proxyTls_;
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    if (proxyTls_) return proxyTls_->async_read_some(buffers, std::forward<Handler>(handler));
    return tcp_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    if (proxyTls_) return proxyTls_->async_write_some(buffers, std::forward<Handler>(handler));
    return tcp_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  Socket tcp_;
  std::unique_ptr<ssl::stream<Socket>> proxyTls_;
};

// For Beast's time-outs and closing: the TCP connection ends.
inline void beast_close_socket(Link& s) {
  beast::error_code ignored;
  s.close(ignored);
}

// Closing: the TCP connection ends; the proxy needs no TLS goodbye.
template <class Handler>
void async_teardown(beast::role_type role, Link& s, Handler&& handler) {
  websocket::async_teardown(role, s.tcp(), std::forward<Handler>(handler));
}

}  // namespace tovana::ws
