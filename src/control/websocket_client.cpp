// The WebSocket client on Boost.Beast: opening (TCP, proxy tunnel, TLS,
// upgrade) under one deadline, then one I/O thread per connection that reads
// ahead into a bounded ring and carries out writes for any thread. Beast is
// compiled in this file only.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/proxy.h"
#include "control/dial.h"
#include "control/read_ahead.h"
#include "control/system_roots.h"

namespace tovana {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace urls = boost::urls;
using tcp = net::ip::tcp;
using ws::ReadFailure;

// Where one endpoint address leads.
struct Target {
  bool tls = false;
  std::string host;       // no brackets: for resolving, SNI and verification
  std::string port;       // always set
  std::string authority;  // host and port as written in the address (Host header)
  std::string resource;   // path and query
};

std::expected<Target, Error> parseTarget(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail(fmt::format("invalid address “{}”", url));
  const urls::url_view& u = *parsed;
  Target t;
  if (u.scheme_id() == urls::scheme::ws) {
    t.tls = false;
  } else if (u.scheme_id() == urls::scheme::wss) {
    t.tls = true;
  } else {
    return fail(fmt::format("invalid address “{}”", url));
  }
  const std::string_view path = u.encoded_path();
  if (!u.has_authority() || u.encoded_host().empty() ||
      (!path.empty() && !path.starts_with('/'))) {
    return fail(fmt::format("invalid address “{}”", url));
  }
  if (u.host_type() == urls::host_type::ipv6) {
    std::string_view h = u.encoded_host();
    t.host = std::string(h.substr(1, h.size() - 2));
  } else {
    t.host = u.host();
  }
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.authority = u.encoded_host_and_port();
  if (t.authority.ends_with(':')) t.authority.pop_back();
  t.resource = path.empty() ? "/" : std::string(path);
  if (u.has_query()) {
    t.resource += '?';
    t.resource += u.encoded_query();
  }
  return t;
}

std::string hostAndPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool printable(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string statusText(unsigned code, std::string_view reason) {
  if (reason.empty() || !printable(reason)) return fmt::format("HTTP {}", code);
  return fmt::format("HTTP {} {}", code, reason);
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::string tlsFailure(SSL* ssl, const beast::error_code& ec) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return fmt::format("TLS: the server's certificate is not trusted ({})",
                       X509_verify_cert_error_string(verify));
  }
  return "TLS: " + ec.message();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return "";
}

// One connection over Next: tcp::socket or ssl::stream<tcp::socket>.
template <class Next>
class BeastConnection final : public ws::Connection {
 public:
  static constexpr bool kTls = !std::is_same_v<Next, tcp::socket>;

  ~BeastConnection() override {
    if (thread_.joinable()) {
      close();
      work_.reset();
      thread_.join();
    }
  }

  // Opens the connection on the calling thread; the I/O thread starts once
  // it is open.
  Status open(const Target& target, const std::optional<Proxy>& proxy, const Headers& headers,
              std::chrono::milliseconds timeout) {
    if constexpr (kTls) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      beast::error_code ec;
      tls_->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
      addSystemRoots(tls_->native_handle());
      tls_->set_verify_mode(ssl::verify_peer);
    }

    std::string error;
    bool timedOut = false;
    tcp::resolver resolver(ioc_);
    tcp::socket socket(ioc_);
    net::steady_timer deadline(ioc_, timeout);
    deadline.async_wait([&](beast::error_code ec) {
      if (ec) return;
      timedOut = true;
      resolver.cancel();
      beast::error_code ignored;
      if (ws_) {
        beast::get_lowest_layer(*ws_).close(ignored);
      } else {
        socket.close(ignored);
      }
    });
    net::co_spawn(ioc_, opening(target, proxy, headers, resolver, socket, error),
                  [&](std::exception_ptr e) {
                    if (e && error.empty()) error = "could not open the connection";
                    deadline.cancel();
                  });
    ioc_.run();
    ioc_.restart();
    if (timedOut) return fail("opening the connection timed out after " + durationText(timeout));
    if (!error.empty()) return fail(error);

    // No time limit while open; only the closing handshake that the service
    // starts is bounded.
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = std::chrono::seconds(5);
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws_->set_option(opt);
    ws_->text(true);
    work_.emplace(net::make_work_guard(ioc_));
    net::post(ioc_, [this] { readNext(); });
    thread_ = std::thread([this] { ioc_.run(); });
    return {};
  }

  std::expected<void, ReadFailure> read(std::string& message) override {
    bool resume = false;
    auto result = queue_.pop(message, resume);
    if (resume) net::post(ioc_, [this] { readNext(); });
    return result;
  }

  bool pending() override { return queue_.pending(); }

  Status writeText(std::string_view message) override {
    std::lock_guard writing(writeMu_);
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    beast::error_code result;
    net::post(ioc_, [&] {
      ws_->async_write(net::buffer(message.data(), message.size()),
                       [&](beast::error_code ec, std::size_t) {
                         std::lock_guard lock(mu);
                         result = ec;
                         done = true;
                         cv.notify_one();
                       });
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    if (result) return fail("could not send: " + result.message());
    return {};
  }

  void close() override {
    net::post(ioc_, [this] {
      closing_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).close(ignored);
      if (!reading_) finish({"connection closed", std::nullopt});
    });
  }

 private:
  net::awaitable<void> opening(const Target& target, const std::optional<Proxy>& proxy,
                               const Headers& headers, tcp::resolver& resolver,
                               tcp::socket& socket, std::string& error) {
    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);

    const std::string& host = proxy ? proxy->host : target.host;
    const std::string& port = proxy ? proxy->port : target.port;
    auto endpoints = co_await resolver.async_resolve(host, port, token);
    if (ec) {
      error = fmt::format("cannot find {}: {}", host, ec.message());
      co_return;
    }
    co_await net::async_connect(socket, endpoints, token);
    if (ec) {
      error = fmt::format("cannot connect to {}: {}", hostAndPort(host, port), ec.message());
      co_return;
    }
    socket.set_option(tcp::no_delay(true), ec);

    if (proxy) {
      error = co_await tunnel(socket, target, *proxy, headers);
      if (!error.empty()) co_return;
    }

    if constexpr (kTls) {
      ws_.emplace(std::move(socket), *tls_);
      SSL* ssl = ws_->next_layer().native_handle();
      beast::error_code bad;
      net::ip::make_address(target.host, bad);
      if (bad) {  // a name: SNI and name verification
        SSL_set_tlsext_host_name(ssl, target.host.c_str());
        SSL_set1_host(ssl, target.host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str());
      }
      co_await ws_->next_layer().async_handshake(ssl::stream_base::client, token);
      if (ec) {
        error = tlsFailure(ssl, ec);
        co_return;
      }
    } else {
      ws_.emplace(std::move(socket));
    }

    ws_->read_message_max(0);  // no limit on message size
    ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type response;
    co_await ws_->async_handshake(response, target.authority, target.resource, token);
    if (ec == websocket::error::upgrade_declined) {
      error = "the service refused the WebSocket upgrade: " +
              statusText(response.result_int(), response.reason());
    } else if (ec) {
      error = "WebSocket upgrade failed: " + ec.message();
    }
  }

  // Opens an HTTP CONNECT tunnel through the proxy on socket; "" when open.
  net::awaitable<std::string> tunnel(tcp::socket& socket, const Target& target,
                                     const Proxy& proxy, const Headers& headers) {
    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    const std::string authority = hostAndPort(target.host, target.port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!proxy.user.empty() || !proxy.password.empty()) {
      request += "Proxy-Authorization: Basic " + base64(proxy.user + ":" + proxy.password) + "\r\n";
    }
    if (std::string agent = headerValue(headers, "User-Agent"); !agent.empty()) {
      request += "User-Agent: " + agent + "\r\n";
    }
    request += "\r\n";
    co_await net::async_write(socket, net::buffer(request), token);
    if (ec) co_return "proxy: " + ec.message();

    // The answer carries no body; everything after its head belongs to the
    // tunnel, and the service speaks only after us.
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    co_await http::async_read_header(socket, buffer, parser, token);
    if (ec) co_return "proxy: " + ec.message();
    const auto& response = parser.get();
    if (response.result_int() / 100 != 2) {
      co_return "the proxy refused the tunnel: " +
          statusText(response.result_int(), response.reason());
    }
    if (buffer.size() != 0) co_return std::string("proxy: unexpected data after its answer");
    co_return std::string();
  }

  // I/O thread: reads the next message into the ring, unless it is full.
  void readNext() {
    if (ended_) return;
    if (closing_) {
      finish({"connection closed", std::nullopt});
      return;
    }
    if (queue_.full() && queue_.stall()) return;
    buffer_.emplace(queue_.slot());
    reading_ = true;
    ws_->async_read(*buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (!ec) {
        queue_.push();
        readNext();
      } else {
        finish(closing_ ? ReadFailure{"connection closed", std::nullopt} : failure(ec));
      }
    });
  }

  // I/O thread: reading has ended for good.
  void finish(ReadFailure why) {
    if (ended_) return;
    ended_ = true;
    queue_.end(std::move(why));
  }

  ReadFailure failure(const beast::error_code& ec) {
    if (ec == websocket::error::closed) {
      const int code = static_cast<int>(ws_->reason().code);
      return {fmt::format("closed by the service with code {}", code), code};
    }
    if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
      return {"the connection was dropped", std::nullopt};
    }
    return {"network error: " + ec.message(), std::nullopt};
  }

  net::io_context ioc_{1};
  std::unique_ptr<ssl::context> tls_;
  std::optional<websocket::stream<Next>> ws_;
  std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
      buffer_;
  ws::ReadAhead queue_;
  // Touched by the I/O thread only.
  bool reading_ = false;  // a read is under way
  bool closing_ = false;  // close() was called
  bool ended_ = false;    // the ring has been told that reading ended
  std::mutex writeMu_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread thread_;
};

template <class Next>
std::expected<std::unique_ptr<ws::Connection>, Error> dialWith(
    const Target& target, const std::optional<Proxy>& proxy, const ws::DialOptions& options) {
  auto conn = std::make_unique<BeastConnection<Next>>();
  if (auto status = conn->open(target, proxy, options.headers, options.timeout); !status) {
    return std::unexpected(status.error());
  }
  return conn;
}

}  // namespace

namespace control {

ws::Dialer networkDialer(Env env) {
  return [env = std::move(env)](const ws::DialOptions& options)
             -> std::expected<std::unique_ptr<ws::Connection>, Error> {
    auto target = parseTarget(options.url);
    if (!target) return std::unexpected(target.error());
    std::optional<Proxy> proxy =
        selectProxy(target->tls ? "wss" : "ws", target->host, target->port, env);
    if (proxy && proxy->host.empty()) {
      return fail(target->tls ? "the proxy address in https_proxy cannot be read"
                              : "the proxy address in http_proxy cannot be read");
    }
    if (proxy && proxy->scheme != "http") {
      return fail(fmt::format("proxy scheme “{}” is not supported", proxy->scheme));
    }
    if (target->tls) return dialWith<ssl::stream<tcp::socket>>(*target, proxy, options);
    return dialWith<tcp::socket>(*target, proxy, options);
  };
}

ws::Dialer networkDialer() { return networkDialer(processEnv()); }

}  // namespace control

}  // namespace tovana
