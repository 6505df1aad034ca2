#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "base/error.h"
#include "transport/buffered_socket.h"
#include "transport/dial.h"
#include "transport/happy_eyeballs.h"
#include "transport/keep_alive.h"
#include "transport/link.h"
#include "transport/proxy.h"
#include "transport/socks.h"
#include "transport/target.h"
#include "transport/tls.h"
#include "transport/tunnel.h"
#include "transport/websocket.h"

// One WebSocket connection on Boost.Beast: opening (TCP, proxy tunnel, TLS,
// upgrade) under one deadline, then the network work either on the thread
// that reads (each message is read and handled on one thread) or on an I/O
// thread of the connection's own that reads one message ahead and carries
// out writes for any thread. Instantiated in network_dialer.cpp only.
namespace tovana::ws {

namespace http = beast::http;
using tcp = net::ip::tcp;

// Whether the SOCKS proxy is given an address resolved here rather than the
// name (socks4 and socks5, not socks4a and socks5h).
inline bool resolvesHere(const Proxy& proxy) {
  return proxy.scheme == "socks4" || proxy.scheme == "socks5";
}

inline std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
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
  // thread starts once it is open. Given a socket that is connected already
  // (connected, which the connection then owns), only the upgrade is made on
  // it: a scripted peer can then play the service.
  Status open(const Target& target, const std::optional<Proxy>& proxy, const Headers& headers,
              const ws::Hosts& hosts, std::chrono::milliseconds timeout, ws::Drive drive,
              ws::OpeningReport* report = nullptr, int connected = -1) {
    if constexpr (kTls) tls_ = trustingContext();
    if (proxy && proxy->scheme == "https") proxyTls_ = trustingContext();

    bool timedOut = false;
    tcp::resolver resolver(ioc_);
    ws::ConnectRace race(ioc_);
    Link link(ioc_.get_executor());
    if (connected >= 0) {
      beast::error_code ec;
      link.tcp().assign(tcp::v4(), connected, ec);
      if (ec) return fail("could not take over the connection: " + ec.message());
    }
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
    Opening how{target, proxy, headers, hosts, resolver, race, link, report};
    Status opened;
    net::co_spawn(ioc_, opening(how),
                  [&](std::exception_ptr e, Status result) {
                    opened = e ? fail("could not open the connection") : std::move(result);
                    deadline.cancel();
                  });
    if (Status ran = runCaught(); !ran && opened) {
      opened = fail("could not open the connection: " + ran.error().text());
    }
    ioc_.restart();
    if (timedOut) return fail("opening the connection timed out after " + durationText(timeout));
    if (!opened) return opened;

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
    auto got = readView();
    if (!got) return std::unexpected(std::move(got.error()));
    message.assign(got->data(), got->size());
    return {};
  }

  std::expected<std::string_view, ReadFailure> readView() override {
    if (ownThread_) {
      auto got = take(taken_);
      if (!got) return std::unexpected(std::move(got.error()));
      return std::string_view(taken_);
    }
    dropView();
    if constexpr (!kTls) {
      if (auto whole = takeWhole()) return *whole;
    }
    guarded([this] { startRead(); });
    runUntil([this] { return have_ || ended_; });
    if (!have_) return std::unexpected(*failure_);
    // buffer_ keeps the message until the next call.
    have_ = false;
    viewed_ = true;
    const auto data = buffer_.cdata();
    return std::string_view(static_cast<const char*>(data.data()), data.size());
  }

  bool pending() override {
    if (ownThread_) {
      std::lock_guard lock(mu_);
      return have_ || failure_;
    }
    dropView();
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

  // Asks the TCP socket without reading a message from it: a peek at one
  // byte ends (0) when the peer closed, fails when it reset or keep-alive
  // gave up. Over TLS what has arrived whole is read first (pending()).
  bool lost() override {
    if (ownThread_) {
      std::lock_guard lock(mu_);
      return failure_.has_value();
    }
    // Over TLS the end may come as an alert first: read what is ready.
    if constexpr (kTls) pending();
    if (ended_) return true;
    if (closing_) return false;
    const int fd = beast::get_lowest_layer(*ws_).tcp().native_handle();
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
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
    ws::OpeningReport* report;  // may be null
  };

  // The addresses of host, in the order to try them.
  static net::awaitable<std::expected<Endpoints, Error>> resolve(Opening& how,
                                                                const std::string& host,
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
    if (ec) co_return fail(fmt::format("cannot find {}: {}", host, ec.message()));
    for (const auto& entry : results) found.push_back(entry.endpoint());
    co_return ws::interleaveFamilies(found);
  }

  // Through the proxy on the link to the target.
  net::awaitable<Status> throughProxy(Opening& how) {
    const Proxy& proxy = *how.proxy;
    if (proxy.scheme == "http") co_return co_await httpTunnel(how.link.tcp(), how.target, proxy,
                                                               how.headers);
    if (proxy.scheme == "https") {
      auto& tls = how.link.startProxyTls(*proxyTls_);
      expectPeer(tls.native_handle(), proxy.host);
      beast::error_code ec;
      co_await tls.async_handshake(ssl::stream_base::client,
                                   net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return fail(tlsFailure(tls.native_handle(), ec, "proxy"));
      co_return co_await httpTunnel(tls, how.target, proxy, how.headers);
    }
    SocksTarget target;
    target.host = how.target.host;
    target.port = portNumber(how.target.port);
    beast::error_code bad;
    if (const auto literal = net::ip::make_address(how.target.host, bad); !bad) {
      target.address = literal;
    } else if (resolvesHere(proxy)) {
      const auto found = co_await resolve(how, how.target.host, how.target.port);
      if (!found) co_return std::unexpected(found.error());
      for (const auto& e : *found) {  // SOCKS4 carries IPv4 addresses only
        if (proxy.scheme == "socks5" || e.address().is_v4()) {
          target.address = e.address();
          break;
        }
      }
      if (!target.address) {
        co_return fail(fmt::format("cannot find an IPv4 address of {} for the SOCKS4 proxy",
                                   how.target.host));
      }
    }
    co_return co_await ws::socksConnect(how.link.tcp(), proxy, target);
  }

  // TCP to the service, or to the proxy.
  static net::awaitable<Status> connecting(Opening& how) {
    const std::string& host = how.proxy ? how.proxy->host : how.target.host;
    const std::string& port = how.proxy ? how.proxy->port : how.target.port;
    auto endpoints = co_await resolve(how, host, port);
    if (!endpoints) co_return std::unexpected(endpoints.error());
    if (how.report) {
      how.report->looked = host;
      for (const auto& e : *endpoints) how.report->addresses.push_back(e.address().to_string());
    }
    const auto started = std::chrono::steady_clock::now();
    beast::error_code ec = co_await how.race.connect(std::move(*endpoints), how.link.tcp());
    if (ec) {
      co_return fail(fmt::format("cannot connect to {}{}: {}", how.proxy ? "the proxy " : "",
                                 hostAndPort(host, port), ec.message()));
    }
    if (how.report) {
      how.report->connectTime = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      beast::error_code unknown;
      const auto peer = how.link.tcp().remote_endpoint(unknown);
      if (!unknown) how.report->answered = peer.address().to_string();
    }
    how.link.tcp().set_option(tcp::no_delay(true), ec);
    // A path that dies is noticed either way.
    co_return keepAlive(how.link.tcp().native_handle());
  }

  net::awaitable<Status> opening(Opening how) {
    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    const Target& target = how.target;
    const std::optional<Proxy>& proxy = how.proxy;

    if (!how.link.tcp().is_open()) {
      if (Status connected = co_await connecting(how); !connected) co_return connected;
    }

    if (proxy) {
      if (Status tunnel = co_await throughProxy(how); !tunnel) co_return tunnel;
    }

    if constexpr (kTls) {
      ws_.emplace(std::move(how.link), *tls_);
      SSL* ssl = ws_->next_layer().native_handle();
      expectPeer(ssl, target.host);
      co_await ws_->next_layer().async_handshake(ssl::stream_base::client, token);
      if (how.report) describePeer(ssl, how.report->tls);
      if (ec) co_return fail(tlsFailure(ssl, ec, "server"));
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
    if (how.report && (!ec || ec == websocket::error::upgrade_declined)) {
      how.report->upgradeStatus = static_cast<int>(response.result_int());
    }
    if (ec == websocket::error::upgrade_declined) {
      co_return fail("the service refused the WebSocket upgrade: " +
                     statusText(response.result_int(), response.reason()));
    }
    if (ec) co_return fail("WebSocket upgrade failed: " + ec.message());
    if constexpr (!kTls) ws_->next_layer().startFrames();
    co_return Status{};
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
  // Beast and without a copy (the view lasts until the next call); while
  // nothing or only the start of such a message is buffered it first waits
  // for the network without the asynchronous machinery. nullopt when Beast
  // is to read what comes (or reading has ended). Allocates nothing, so
  // nothing can escape it.
  std::optional<std::string_view> takeWhole() {
    if (have_ || ended_ || reading_ || closing_) return std::nullopt;
    BufferedSocket& next = ws_->next_layer();
    for (;;) {
      if (const std::optional<std::string_view> payload = next.wholeMessage()) {
        next.skipMessage();
        return payload;
      }
      if (!next.next_layer().plain() || !next.wantsMore()) return std::nullopt;
      beast::error_code ec;
      next.waitAndFill(ec);
      if (ec) {
        finish(failure(ec));
        return std::nullopt;
      }
    }
  }

  // Reader, without the I/O thread: the message readView() left in buffer_
  // is done with.
  void dropView() {
    if (!viewed_) return;
    viewed_ = false;
    clearBuffer();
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
  // failure, never a terminated program. The failure holds the exception's
  // text.
  template <class F>
  Status guarded(F&& f) {
    std::string escaped;
    try {
      f();
      return {};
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
    return fail(std::move(escaped));
  }

  // Runs the io_context until it has no more work, on the calling thread.
  Status runCaught() {
    for (;;) {
      bool done = false;
      Status ran = guarded([&] {
        ioc_.run();
        done = true;
      });
      if (done) return ran;
      if (!ws_) return ran;  // opening: the caller reports it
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
  std::string taken_;     // the reader's copy of the last message, with the I/O thread
  bool viewed_ = false;   // buffer_ holds the message readView() returned
  std::optional<ReadFailure> failure_;
  std::mutex writeMu_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace tovana::ws
