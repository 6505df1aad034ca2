// The WebSocket client on Boost.Beast: opening (TCP, proxy tunnel, TLS,
// upgrade) under one deadline, then the network work either on the thread
// that reads (each message is read and handled on one thread) or on an I/O
// thread of the connection's own that reads one message ahead and carries
// out writes for any thread. Beast is compiled in this file only.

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
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "transport/proxy.h"
#include "base/utf8.h"
#include "transport/dial.h"
#include "transport/happy_eyeballs.h"
#include "transport/socks.h"
#include "transport/system_roots.h"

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
using ws::Endpoints;
using ws::Socket;
using ws::SocksTarget;
using ws::ReadFailure;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Where one endpoint address leads.
struct Target {
  bool tls = false;
  std::string host;       // no brackets, a trailing dot kept: for resolving
  std::string port;       // always set
  std::string authority;  // host and port as written in the address (Host header)
  std::string resource;   // path and query
};

// A port as a number; 0 when the text is not one.
unsigned short portNumber(std::string_view text) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n <= 65535
             ? static_cast<unsigned short>(n)
             : 0;
}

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
  if (portNumber(t.port) == 0) return fail(fmt::format("invalid address “{}”", url));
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

// who: "server" or "proxy".
std::string tlsFailure(SSL* ssl, const beast::error_code& ec, std::string_view who) {
  const std::string_view prefix = who == "proxy" ? "TLS with the proxy: " : "TLS: ";
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return fmt::format("{}the {}'s certificate is not trusted ({})", prefix, who,
                       X509_verify_cert_error_string(verify));
  }
  return fmt::format("{}{}", prefix, ec.message());
}

// Trust as the downloads have it: OpenSSL's default paths (SSL_CERT_FILE,
// SSL_CERT_DIR), the system's roots, and a chain that reaches any trusted
// certificate, an intermediate one included.
std::unique_ptr<ssl::context> trustingContext() {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  ctx->set_default_verify_paths(ec);
  addSystemRoots(ctx->native_handle());
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// SNI and the name check for host; a trailing dot counts for neither, as
// with curl. An address is checked as an address and sent no SNI.
void expectPeer(SSL* ssl, std::string_view host) {
  beast::error_code bad;
  net::ip::make_address(host, bad);
  if (bad) {
    std::string name(host);
    if (name.ends_with('.')) name.pop_back();
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), std::string(host).c_str());
  }
}

// Whether the SOCKS proxy is given an address resolved here rather than the
// name (socks4 and socks5, not socks4a and socks5h).
bool resolvesHere(const Proxy& proxy) {
  return proxy.scheme == "socks4" || proxy.scheme == "socks5";
}

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return "";
}

// Opens an HTTP CONNECT tunnel through the proxy on stream; "" when open.
template <class Stream>
net::awaitable<std::string> httpTunnel(Stream& stream, const Target& target, const Proxy& proxy,
                                       const Headers& headers) {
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
  co_await net::async_write(stream, net::buffer(request), token);
  if (ec) co_return "proxy: " + ec.message();

  // The answer carries no body; everything after its head belongs to the
  // tunnel, and the service speaks only after us.
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  co_await http::async_read_header(stream, buffer, parser, token);
  if (ec) co_return "proxy: " + ec.message();
  const auto& response = parser.get();
  if (response.result_int() / 100 != 2) {
    co_return "the proxy refused the tunnel: " +
        statusText(response.result_int(), response.reason());
  }
  if (buffer.size() != 0) co_return std::string("proxy: unexpected data after its answer");
  co_return std::string();
}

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
void beast_close_socket(Link& s) {
  beast::error_code ignored;
  s.close(ignored);
}

// Closing: the TCP connection ends; the proxy needs no TLS goodbye.
template <class Handler>
void async_teardown(beast::role_type role, Link& s, Handler&& handler) {
  websocket::async_teardown(role, s.tcp(), std::forward<Handler>(handler));
}

// A socket that reads ahead up to 64 KiB at a time, so that Beast's small
// reads (at most 1.5 KiB) cost no system call while messages stream.
//
// Once the connection is open it hands Beast the bytes of one frame at a
// time and never more, so that Beast holds no byte of the next frame and,
// between messages, knows nothing of it: a message that is here whole in
// one plain frame is taken by the reader straight from this buffer, without
// Beast; everything else (control frames, fragments, frames that fail the
// connection, a frame not here whole) Beast reads. Until then it hands over
// nothing past the end of the upgrade answer's header.
class BufferedSocket {
 public:
  using executor_type = Link::executor_type;
  using next_layer_type = Link;

  explicit BufferedSocket(Link socket)
      : socket_(std::move(socket)), buffer_(std::make_unique<char[]>(kSize)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Link& next_layer() noexcept { return socket_; }

  // The upgrade answer has been read: frames follow.
  void startFrames() { mode_ = Mode::frames; }

  // Frames follow and none of their bytes is buffered.
  bool drained() const { return mode_ == Mode::frames && begin_ == end_; }

  // For a reader that has nothing else to wait for: blocks until bytes
  // arrive and buffers them, without the asynchronous machinery. Sets ec
  // as a read of the socket would.
  void waitAndFill(beast::error_code& ec) {
    begin_ = end_ = 0;
    checked_.reset();
    const int fd = socket_.tcp().native_handle();
    for (;;) {
      const ssize_t n = ::recv(fd, buffer_.get(), kSize, MSG_DONTWAIT);
      if (n > 0) {
        end_ = static_cast<std::size_t>(n);
        return;
      }
      if (n == 0) {
        ec = net::error::eof;
        return;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      } else if (errno == EINTR) {
        continue;
      }
      ec = beast::error_code(errno, boost::system::system_category());
      return;
    }
  }

  // The payload of the next frame, between messages, when that frame is
  // here whole and is a final text or binary frame that Beast would take
  // without failing the connection (a text frame's UTF-8 is checked once,
  // however often this is asked).
  std::optional<std::string_view> wholeMessage() {
    if (checked_) return checked_->payload;
    if (mode_ != Mode::frames || frameLeft_ != 0 || inMessage_) return std::nullopt;
    const auto head = frameHead();
    if (!head || !head->fin || (head->op != 1 && head->op != 2) || !head->plain) {
      return std::nullopt;
    }
    if (head->size > end_ - begin_) return std::nullopt;
    const std::string_view payload(buffer_.get() + begin_ + head->headerSize,
                                   head->size - head->headerSize);
    if (head->op == 1 && !utf8::valid(payload)) return std::nullopt;
    checked_ = Checked{payload, static_cast<std::size_t>(head->size)};
    return payload;
  }

  // Drops the frame whose payload wholeMessage() gave: the reader has it.
  void skipMessage() {
    begin_ += checked_->frameSize;
    checked_.reset();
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

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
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
    checked_.reset();
    const std::size_t n = net::buffer_copy(
        into, net::buffer(buffer_.get() + begin_, available(net::buffer_size(into))));
    begin_ += n;
    if (mode_ == Mode::frames) frameLeft_ -= n;
    return n;
  }

  // Reads from the network until something can be handed over.
  template <class Handler, class Buffers>
  void fill(Handler h, const Buffers& into) {
    checked_.reset();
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

  Link socket_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  Mode mode_ = Mode::answer;
  std::size_t matched_ = 0;   // answer: bytes of "\r\n\r\n" seen
  uint64_t frameLeft_ = 0;    // frames: bytes of the current frame not handed over
  bool inMessage_ = false;    // frames: a fragmented message is under way
  // The frame at begin_ as wholeMessage() found it, until bytes move.
  struct Checked {
    std::string_view payload;
    std::size_t frameSize;
  };
  std::optional<Checked> checked_;
};

// Closing: what is still buffered is of no use any more.
template <class Handler>
void async_teardown(beast::role_type role, BufferedSocket& s, Handler&& handler) {
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

// One connection over Next: BufferedSocket or ssl::stream<Socket> (which reads
// whole TLS records by itself).
template <class Next>
class BeastConnection final : public ws::Connection {
 public:
  static constexpr bool kTls = !std::is_same_v<Next, BufferedSocket>;

  ~BeastConnection() override {
    if (thread_.joinable()) {
      close();
      work_.reset();
      thread_.join();
    }
  }

  // Opens the connection on the calling thread; with Drive::ioThread the I/O
  // thread starts once it is open.
  Status open(const Target& target, const std::optional<Proxy>& proxy, const Headers& headers,
              const ws::Hosts& hosts, std::chrono::milliseconds timeout, ws::Drive drive) {
    if constexpr (kTls) tls_ = trustingContext();
    if (proxy && proxy->scheme == "https") proxyTls_ = trustingContext();

    std::string error;
    bool timedOut = false;
    tcp::resolver resolver(ioc_);
    ws::ConnectRace race(ioc_);
    Link link(ioc_.get_executor());
    net::steady_timer deadline(ioc_, timeout);
    deadline.async_wait([&](beast::error_code ec) {
      if (ec) return;
      timedOut = true;
      resolver.cancel();
      race.cancel();
      beast::error_code ignored;
      if (ws_) {
        beast::get_lowest_layer(*ws_).close(ignored);
      } else {
        link.close(ignored);
      }
    });
    Opening how{target, proxy, headers, hosts, resolver, race, link, error};
    net::co_spawn(ioc_, opening(how),
                  [&](std::exception_ptr e) {
                    if (e && error.empty()) error = "could not open the connection";
                    deadline.cancel();
                  });
    if (std::string escaped = runCaught(); !escaped.empty() && error.empty()) {
      error = "could not open the connection: " + escaped;
    }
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
    // A close frame from the service starts the closing handshake; it ends
    // within kCloseTimeout even when the service keeps TCP open.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) closedByPeer();
    });
    work_.emplace(net::make_work_guard(ioc_));
    if (drive == ws::Drive::ioThread) {
      ownThread_ = true;
      net::post(ioc_, [this] { startRead(); });
      thread_ = std::thread([this] { runCaught(); });
    }
    return {};
  }

  std::expected<void, ReadFailure> read(std::string& message) override {
    if (ownThread_) return take(message);
    if constexpr (!kTls) {
      bool taken = false;
      guarded([&] { taken = takeWhole(message); });
      if (taken) return {};
    }
    guarded([this] { startRead(); });
    runUntil([this] { return have_ || ended_; });
    if (!have_) return std::unexpected(*failure_);
    const auto data = buffer_.cdata();
    message.assign(static_cast<const char*>(data.data()), data.size());
    have_ = false;
    clearBuffer();
    return {};
  }

  bool pending() override {
    if (ownThread_) {
      std::lock_guard lock(mu_);
      return have_ || failure_;
    }
    if (have_ || ended_) return true;
    if constexpr (!kTls) {
      // Costs no system call. Bytes that are not buffered whole yet may
      // still be on their way: the caller then writes what it holds a
      // little early, never late.
      return !reading_ && ws_->next_layer().wholeMessage().has_value();
    } else {
      // TLS records hide what is buffered: start the next read and run
      // what is ready without waiting.
      guarded([this] {
        startRead();
        if (!have_ && !ended_) ioc_.poll();
      });
      return have_ || ended_;
    }
  }

  Status writeText(std::string_view message) override {
    if (!ownThread_) return writeHere(message);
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
    auto closeNow = [this] {
      closing_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).close(ignored);
      if (!reading_) finish({"connection closed", std::nullopt});
    };
    if (ownThread_) {
      net::post(ioc_, closeNow);
    } else {
      closeNow();
    }
  }

 private:
  // What one opening works with; it all lives in open().
  struct Opening {
    const Target& target;
    const std::optional<Proxy>& proxy;
    const Headers& headers;
    const ws::Hosts& hosts;
    tcp::resolver& resolver;
    ws::ConnectRace& race;
    Link& link;
    std::string& error;
  };

  // The addresses of host, in the order to try them; "" error when found.
  static net::awaitable<Endpoints> resolve(Opening& how, const std::string& host,
                                           const std::string& port) {
    Endpoints found;
    for (const auto& [name, addresses] : how.hosts) {
      if (name != host) continue;
      for (const std::string& text : addresses) {
        beast::error_code bad;
        const auto address = net::ip::make_address(text, bad);
        if (!bad) found.emplace_back(address, portNumber(port));
      }
      co_return ws::interleaveFamilies(found);
    }
    beast::error_code ec;
    auto results =
        co_await how.resolver.async_resolve(host, port, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      how.error = fmt::format("cannot find {}: {}", host, ec.message());
      co_return found;
    }
    for (const auto& entry : results) found.push_back(entry.endpoint());
    co_return ws::interleaveFamilies(found);
  }

  // Through the proxy on the link to the target; "" when the tunnel is open.
  net::awaitable<std::string> throughProxy(Opening& how) {
    const Proxy& proxy = *how.proxy;
    if (proxy.scheme == "http") co_return co_await httpTunnel(how.link.tcp(), how.target, proxy,
                                                               how.headers);
    if (proxy.scheme == "https") {
      auto& tls = how.link.startProxyTls(*proxyTls_);
      expectPeer(tls.native_handle(), proxy.host);
      beast::error_code ec;
      co_await tls.async_handshake(ssl::stream_base::client,
                                   net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return tlsFailure(tls.native_handle(), ec, "proxy");
      co_return co_await httpTunnel(tls, how.target, proxy, how.headers);
    }
    SocksTarget target;
    target.host = how.target.host;
    target.port = portNumber(how.target.port);
    beast::error_code bad;
    if (const auto literal = net::ip::make_address(how.target.host, bad); !bad) {
      target.address = literal;
    } else if (resolvesHere(proxy)) {
      const Endpoints found = co_await resolve(how, how.target.host, how.target.port);
      if (!how.error.empty()) co_return how.error;
      for (const auto& e : found) {  // SOCKS4 carries IPv4 addresses only
        if (proxy.scheme == "socks5" || e.address().is_v4()) {
          target.address = e.address();
          break;
        }
      }
      if (!target.address) {
        co_return fmt::format("cannot find an IPv4 address of {} for the SOCKS4 proxy",
                              how.target.host);
      }
    }
    co_return co_await ws::socksConnect(how.link.tcp(), proxy, target);
  }

  net::awaitable<void> opening(Opening how) {
    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    const Target& target = how.target;
    const std::optional<Proxy>& proxy = how.proxy;
    std::string& error = how.error;

    const std::string& host = proxy ? proxy->host : target.host;
    const std::string& port = proxy ? proxy->port : target.port;
    Endpoints endpoints = co_await resolve(how, host, port);
    if (!error.empty()) co_return;
    ec = co_await how.race.connect(std::move(endpoints), how.link.tcp());
    if (ec) {
      error = fmt::format("cannot connect to {}{}: {}", proxy ? "the proxy " : "",
                          hostAndPort(host, port), ec.message());
      co_return;
    }
    how.link.tcp().set_option(tcp::no_delay(true), ec);

    if (proxy) {
      error = co_await throughProxy(how);
      if (!error.empty()) co_return;
    }

    if constexpr (kTls) {
      ws_.emplace(std::move(how.link), *tls_);
      SSL* ssl = ws_->next_layer().native_handle();
      expectPeer(ssl, target.host);
      co_await ws_->next_layer().async_handshake(ssl::stream_base::client, token);
      if (ec) {
        error = tlsFailure(ssl, ec, "server");
        co_return;
      }
    } else {
      ws_.emplace(std::move(how.link));
    }

    ws_->read_message_max(0);  // no limit on message size
    ws_->set_option(websocket::stream_base::decorator([headers = how.headers](websocket::request_type& req) {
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

  // Network side (the I/O thread, or the reader inside read() and
  // pending()): starts Beast reading the next message unless one is read or
  // being read. It is here when have_ is set.
  void startRead() {
    if (reading_ || have_ || ended_) return;
    if (closing_) {
      finish({"connection closed", std::nullopt});
      return;
    }
    reading_ = true;
    readPart();
  }

  // Reader, plain connection, between messages: a message that is here
  // whole in one frame is taken straight from the socket's buffer, without
  // Beast; with nothing buffered it first waits for the network without
  // the asynchronous machinery. False when Beast is to read what comes (or
  // reading has ended).
  bool takeWhole(std::string& message) {
    if (have_ || ended_ || reading_ || closing_) return false;
    BufferedSocket& next = ws_->next_layer();
    if (next.drained() && next.next_layer().plain()) {
      beast::error_code ec;
      next.waitAndFill(ec);
      if (ec) {
        finish(failure(ec));
        return false;
      }
    }
    const std::optional<std::string_view> payload = next.wholeMessage();
    if (!payload) return false;
    message.assign(payload->data(), payload->size());
    next.skipMessage();
    return true;
  }

  // Reads the next part of the message into buffer_, at most kReadStep
  // bytes: memory follows the bytes that arrive, never the length a frame
  // header claims.
  void readPart() {
    ws_->async_read_some(buffer_, kReadStep, [this](beast::error_code ec, std::size_t) {
      if (!ec && !ws_->is_message_done()) {
        readPart();
        return;
      }
      reading_ = false;
      if (!ec) {
        delivered();
      } else {
        finish(closing_ ? ReadFailure{"connection closed", std::nullopt} : failure(ec));
      }
    });
  }

  // buffer_ holds a whole message. The reader takes it from there, or the
  // I/O thread hands it over and reads the next once it has been taken.
  void delivered() {
    if (!ownThread_) {
      have_ = true;
      return;
    }
    const auto data = buffer_.cdata();
    {
      std::lock_guard lock(mu_);
      slot_.assign(static_cast<const char*>(data.data()), data.size());
      have_ = true;
    }
    ready_.notify_one();
    clearBuffer();
  }

  void clearBuffer() {
    buffer_.clear();
    if (buffer_.capacity() > kKeepBuffer) buffer_.shrink_to_fit();
  }

  // Reader, with the I/O thread: waits for the message it hands over.
  std::expected<void, ReadFailure> take(std::string& message) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return have_ || failure_; });
    if (!have_) return std::unexpected(*failure_);
    message.swap(slot_);
    if (slot_.capacity() > kKeepBuffer) std::string().swap(slot_);
    have_ = false;
    lock.unlock();
    net::post(ioc_, [this] { startRead(); });
    return {};
  }

  // Reader, without the I/O thread: runs the network until done() holds.
  template <class Done>
  void runUntil(Done done) {
    while (!done()) {
      std::size_t ran = 1;
      guarded([&] { ran = ioc_.run_one(); });
      if (ran == 0) finish({"connection closed", std::nullopt});  // nothing left to wait for
    }
  }

  // Reader, without the I/O thread: writes one message before it returns.
  Status writeHere(std::string_view message) {
    if (ended_) return fail("could not send: the connection has ended");
    // Shared with the completion, which may outlive this call when reading
    // fails meanwhile.
    auto result = std::make_shared<std::optional<beast::error_code>>();
    ws_->async_write(net::buffer(message.data(), message.size()),
                     [result](beast::error_code ec, std::size_t) { *result = ec; });
    runUntil([&] { return result->has_value() || ended_; });
    if (!result->has_value()) return fail("could not send: the connection has ended");
    if (**result) return fail("could not send: " + (**result).message());
    return {};
  }

  // Network side: reading has ended for good.
  void finish(ReadFailure why) {
    if (ended_) return;
    ended_ = true;
    closeTimer_.cancel();
    if (!ownThread_) {
      failure_ = std::move(why);
      return;
    }
    {
      std::lock_guard lock(mu_);
      failure_ = std::move(why);
    }
    ready_.notify_one();
  }

  // Network side: the service sent a close frame; Beast answers it and waits
  // for the service to end TCP, which it may never do.
  void closedByPeer() {
    if (peerClosed_) return;
    peerClosed_ = true;
    closeTimer_.expires_after(kCloseTimeout);
    closeTimer_.async_wait([this](beast::error_code ec) {
      if (ec || ended_) return;
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).close(ignored);  // the pending read fails at once
    });
  }

  // Runs f on the network side. An exception that escapes it (memory, for
  // one) ends reading like a network failure: the reader sees a read
  // failure, never a terminated program. Returns the exception's text when
  // one escaped.
  template <class F>
  std::string guarded(F&& f) {
    std::string escaped;
    try {
      f();
      return escaped;
    } catch (const std::exception& e) {
      escaped = e.what();
    } catch (...) {
      escaped = "unknown exception";
    }
    if (ws_) {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).close(ignored);
      reading_ = false;
      finish({"reading failed: " + escaped, std::nullopt});
    }
    return escaped;
  }

  // Runs the io_context until it has no more work, on the calling thread.
  std::string runCaught() {
    for (;;) {
      bool done = false;
      std::string escaped = guarded([&] {
        ioc_.run();
        done = true;
      });
      if (done) return escaped;
      if (!ws_) return escaped;  // opening: the caller reports it
    }
  }

  ReadFailure failure(const beast::error_code& ec) {
    // Also when the closing handshake ran out of time.
    if (ec == websocket::error::closed || peerClosed_) {
      const int code = static_cast<int>(ws_->reason().code);
      return {fmt::format("closed by the service with code {}", code), code};
    }
    if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
      return {"the connection was dropped", std::nullopt};
    }
    return {"network error: " + ec.message(), std::nullopt};
  }

  static constexpr std::chrono::seconds kCloseTimeout{5};
  static constexpr std::size_t kReadStep = 64 * 1024;

  net::io_context ioc_{1};
  net::steady_timer closeTimer_{ioc_};
  std::unique_ptr<ssl::context> tls_;
  std::unique_ptr<ssl::context> proxyTls_;  // with an https:// proxy
  std::optional<websocket::stream<Next>> ws_;
  static constexpr std::size_t kKeepBuffer = 64 * 1024;
  bool ownThread_ = false;     // Drive::ioThread
  beast::flat_buffer buffer_;  // network side: the message being read
  // Touched by the network side only.
  bool reading_ = false;     // a read is under way
  bool closing_ = false;     // close() was called
  bool ended_ = false;       // reading has ended; failure_ is set
  bool peerClosed_ = false;  // the service sent a close frame
  // The message read and not yet taken (in buffer_ without the I/O thread,
  // in slot_ with it) and why reading ended; guarded by mu_ with the I/O
  // thread.
  std::mutex mu_;
  std::condition_variable ready_;
  bool have_ = false;
  std::string slot_;
  std::optional<ReadFailure> failure_;
  std::mutex writeMu_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread thread_;
};

template <class Next>
std::expected<std::unique_ptr<ws::Connection>, Error> dialWith(
    const Target& target, const std::optional<Proxy>& proxy, const ws::Hosts& hosts,
    const ws::DialOptions& options) {
  auto conn = std::make_unique<BeastConnection<Next>>();
  if (auto status = conn->open(target, proxy, options.headers, hosts, options.timeout,
                               options.drive);
      !status) {
    return std::unexpected(status.error());
  }
  return conn;
}

}  // namespace

namespace ws {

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

ws::Dialer networkDialer(Env env) { return networkDialer(std::move(env), {}); }

ws::Dialer networkDialer() { return networkDialer(processEnv()); }

}  // namespace ws

}  // namespace tovana
