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
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/proxy.h"
#include "base/utf8.h"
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
// A socket tied to the io_context's own executor: no type-erased executor
// is copied on every operation.
using Socket = net::basic_stream_socket<tcp, net::io_context::executor_type>;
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

// A socket that reads ahead up to 64 KiB at a time, so that Beast's small
// reads (at most 1.5 KiB) cost no system call while messages stream.
//
// Once the connection is open it hands Beast the bytes of one frame at a
// time and never more, so that Beast holds no byte of the next frame and
// whether that frame is already here, whole, can be told before Beast reads
// it: such a message is read with Beast's synchronous read, which then
// cannot block, saving the asynchronous machinery per message. Until then
// it hands over nothing past the end of the upgrade answer's header.
class BufferedSocket {
 public:
  using executor_type = Socket::executor_type;
  using next_layer_type = Socket;

  explicit BufferedSocket(Socket socket)
      : socket_(std::move(socket)), buffer_(std::make_unique<char[]>(kSize)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Socket& next_layer() noexcept { return socket_; }

  // The upgrade answer has been read: frames follow.
  void startFrames() { mode_ = Mode::frames; }

  // True when the next frame is here whole and is a final text or binary
  // frame that Beast takes without failing the connection.
  bool nextIsWholeMessage() const {
    if (mode_ != Mode::frames || frameLeft_ != 0 || inMessage_) return false;
    const auto head = frameHead();
    if (!head || !head->fin || (head->op != 1 && head->op != 2) || !head->plain) return false;
    if (head->size > end_ - begin_) return false;
    const std::string_view payload(buffer_.get() + begin_ + head->headerSize,
                                   head->size - head->headerSize);
    return head->op == 2 || utf8::valid(payload);
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto h, const Buffers& into) {
          if (const std::size_t n = take(into); n != 0 || net::buffer_size(into) == 0) {
            // Completes at once, but never inside the call that started it.
            auto ex = net::get_associated_executor(h, get_executor());
            net::post(ex, beast::bind_front_handler(std::move(h), beast::error_code(), n));
            return;
          }
          fill(std::move(h), into);
        },
        handler, buffers);
  }

  // For Beast's synchronous read, used only for a frame this holds whole.
  template <class Buffers>
  std::size_t read_some(const Buffers& into, beast::error_code& ec) {
    const std::size_t n = take(into);
    ec = n ? beast::error_code() : net::error::would_block;  // never waits on the network
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& into) {
    beast::error_code ec;
    const std::size_t n = read_some(into, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return socket_.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return socket_.write_some(buffers);
  }

 private:
  static constexpr std::size_t kSize = 64 * 1024;

  enum class Mode { answer, passThrough, frames };

  struct FrameHead {
    std::size_t headerSize;
    uint64_t size;  // header and payload (saturated)
    uint8_t op;
    bool fin;
    bool plain;     // no reserved bit, no mask, length in its shortest form
  };

  // The head of the frame at begin_, when all of it is buffered.
  std::optional<FrameHead> frameHead() const {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
    const std::size_t have = end_ - begin_;
    if (have < 2) return std::nullopt;
    const unsigned len7 = p[1] & 0x7f;
    const bool masked = (p[1] & 0x80) != 0;
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const std::size_t headerSize = 2 + extra + (masked ? 4 : 0);
    if (have < headerSize) return std::nullopt;
    uint64_t len = len7;
    if (extra != 0) {
      len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | p[2 + i];
    }
    const bool shortest = extra == 0 || (extra == 2 ? len >= 126 : len >= 65536);
    FrameHead head;
    head.headerSize = headerSize;
    head.size = len > UINT64_MAX - headerSize ? UINT64_MAX : headerSize + len;
    head.op = p[0] & 0x0f;
    head.fin = (p[0] & 0x80) != 0;
    head.plain = (p[0] & 0x70) == 0 && !masked && shortest;
    return head;
  }

  // How many of the buffered bytes may be handed over now, at most want.
  std::size_t available(std::size_t want) {
    const std::size_t have = std::min(end_ - begin_, want);
    switch (mode_) {
      case Mode::passThrough:
        return have;
      case Mode::answer: {
        // Up to the blank line that ends the answer's header.
        for (std::size_t i = 0; i < have; ++i) {
          const char c = buffer_[begin_ + i];
          matched_ = c == "\r\n\r\n"[matched_] ? matched_ + 1 : (c == '\r' ? 1 : 0);
          if (matched_ == 4) {
            mode_ = Mode::passThrough;  // a refusal's body may follow
            return i + 1;
          }
        }
        return have;
      }
      case Mode::frames:
        if (frameLeft_ == 0) {
          const auto head = frameHead();
          if (!head) return 0;
          frameLeft_ = head->size;
          if (head->op <= 2) inMessage_ = !head->fin;  // data frames
        }
        return static_cast<std::size_t>(std::min<uint64_t>(have, frameLeft_));
    }
    return 0;
  }

  template <class Buffers>
  std::size_t take(const Buffers& into) {
    if (begin_ == end_) return 0;
    const std::size_t n = net::buffer_copy(
        into, net::buffer(buffer_.get() + begin_, available(net::buffer_size(into))));
    begin_ += n;
    if (mode_ == Mode::frames) frameLeft_ -= n;
    return n;
  }

  // Reads from the network until something can be handed over.
  template <class Handler, class Buffers>
  void fill(Handler h, const Buffers& into) {
    if (begin_ != 0) {  // keep a partial frame head, at the front
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    socket_.async_read_some(
        net::buffer(buffer_.get() + end_, kSize - end_),
        [this, h = std::move(h), into](beast::error_code ec, std::size_t got) mutable {
          end_ += got;
          const std::size_t n = take(into);
          if (n != 0 || ec) {
            h(n ? beast::error_code() : ec, n);
          } else {
            fill(std::move(h), into);  // only part of a frame head so far
          }
        });
  }

  Socket socket_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  Mode mode_ = Mode::answer;
  std::size_t matched_ = 0;   // answer: bytes of "\r\n\r\n" seen
  uint64_t frameLeft_ = 0;    // frames: bytes of the current frame not handed over
  bool inMessage_ = false;    // frames: a fragmented message is under way
};

// Closing: what is still buffered is of no use any more.
template <class Handler>
void async_teardown(beast::role_type role, BufferedSocket& s, Handler&& handler) {
  websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}
void teardown(beast::role_type role, BufferedSocket& s, beast::error_code& ec) {
  websocket::teardown(role, s.next_layer(), ec);
}

// A move-only callable taking nothing: what Beast posts may not be copied.
class Deferred {
 public:
  template <class F>
  explicit Deferred(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()() { impl_->call(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : f(std::move(f)) {}
    explicit Impl(const F& f) : f(f) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// The executor of the read path. What Beast posts while the connection's
// read loop is on the stack (a message complete in its buffer) is run by that
// loop instead of a round through the reactor, which would cost a system
// call per message; everything else goes to the io_context as usual.
template <class Conn>
class ReadLoopExecutor {
 public:
  explicit ReadLoopExecutor(Conn* conn, bool never = false) : conn_(conn), never_(never) {}

  net::execution_context& query(net::execution::context_t) const noexcept { return conn_->ioc_; }
  ReadLoopExecutor require(net::execution::blocking_t::never_t) const noexcept {
    return ReadLoopExecutor(conn_, true);
  }
  ReadLoopExecutor require(net::execution::blocking_t::possibly_t) const noexcept {
    return ReadLoopExecutor(conn_, false);
  }

  template <class F>
  void execute(F&& f) const {
    if (never_) {
      conn_->defer(std::forward<F>(f));
    } else {
      std::decay_t<F>(std::forward<F>(f))();  // already on the I/O thread
    }
  }

  friend bool operator==(const ReadLoopExecutor& a, const ReadLoopExecutor& b) noexcept {
    return a.conn_ == b.conn_ && a.never_ == b.never_;
  }
  friend bool operator!=(const ReadLoopExecutor& a, const ReadLoopExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Conn* conn_;
  bool never_;
};

// One connection over Next: BufferedSocket or ssl::stream<Socket> (which reads
// whole TLS records by itself).
template <class Next>
class BeastConnection final : public ws::Connection {
  friend class ReadLoopExecutor<BeastConnection>;

 public:
  static constexpr bool kTls = !std::is_same_v<Next, BufferedSocket>;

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
    Socket socket(ioc_.get_executor());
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
      writing_ = true;
      ws_->async_write(net::buffer(message.data(), message.size()),
                       [&](beast::error_code ec, std::size_t) {
                         writing_ = false;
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
                               Socket& socket, std::string& error) {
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
    } else if constexpr (!kTls) {
      ws_->next_layer().startFrames();
    }
  }

  // Opens an HTTP CONNECT tunnel through the proxy on socket; "" when open.
  net::awaitable<std::string> tunnel(Socket& socket, const Target& target,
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

  // I/O thread: reads messages into the ring until it is full or a read
  // has to wait for the network; that read's completion calls back here.
  void readNext() {
    if (inLoop_) {
      again_ = true;
      return;
    }
    inLoop_ = true;
    do {
      again_ = false;
      if (ended_) break;
      if (closing_) {
        finish({"connection closed", std::nullopt});
        break;
      }
      if (queue_.full() && queue_.stall()) break;
      if constexpr (!kTls) {
        // A whole message already here: read at once. Not while a write is
        // under way, which Beast would not expect beside a synchronous read.
        if (!writing_ && ws_->next_layer().nextIsWholeMessage()) {
          beast::error_code ec;
          ws_->read(buffer_, ec);
          if (ec) {
            finish(failure(ec));
            break;
          }
          deliver();
          again_ = true;
          continue;
        }
      }
      reading_ = true;
      ws_->async_read(buffer_, net::bind_executor(ReadLoopExecutor(this), [this](
                                                     beast::error_code ec, std::size_t) {
        reading_ = false;
        if (!ec) {
          deliver();
          readNext();
        } else {
          finish(closing_ ? ReadFailure{"connection closed", std::nullopt} : failure(ec));
        }
      }));
      // Run what the read posted: its completion, when the message was
      // already buffered.
      for (size_t i = 0; i < deferred_.size(); ++i) {
        auto f = std::move(deferred_[i]);  // f may defer more meanwhile
        f();
      }
      deferred_.clear();
    } while (again_);
    inLoop_ = false;
    queue_.publish();  // waiting for the network (or stalled, or ended) now
  }

  // I/O thread: the message in buffer_ goes to the reader.
  void deliver() {
    const auto data = buffer_.cdata();
    queue_.push(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.clear();
    if (buffer_.capacity() > kKeepBuffer) buffer_.shrink_to_fit();
  }

  template <class F>
  void defer(F&& f) {
    if (inLoop_) {
      deferred_.emplace_back(std::forward<F>(f));
    } else {
      // A plain function for the io_context: f's own executor is this one.
      net::post(ioc_, [f = std::decay_t<F>(std::forward<F>(f))]() mutable { f(); });
    }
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
  static constexpr std::size_t kKeepBuffer = 64 * 1024;
  beast::flat_buffer buffer_;  // I/O thread: the message being read
  ws::ReadAhead queue_;
  // Touched by the I/O thread only.
  bool inLoop_ = false;   // readNext() is on the stack
  bool again_ = false;    // readNext() was asked for meanwhile
  std::vector<Deferred> deferred_;
  bool reading_ = false;  // a read is under way
  bool writing_ = false;  // a write is under way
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
    if (target->tls) return dialWith<ssl::stream<Socket>>(*target, proxy, options);
    return dialWith<BufferedSocket>(*target, proxy, options);
  };
}

ws::Dialer networkDialer() { return networkDialer(processEnv()); }

}  // namespace control

}  // namespace tovana
