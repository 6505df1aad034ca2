#include "support/ws_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/test_ca.h"

namespace tovana::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

WsScript& WsScript::refuse(int status) {
  refuse_ = status;
  return *this;
}
WsScript& WsScript::hang() {
  hang_ = true;
  return *this;
}
WsScript& WsScript::text(std::string message) {
  steps_->push_back({Step::Kind::text, std::move(message)});
  return *this;
}
WsScript& WsScript::binary(std::string message) {
  steps_->push_back({Step::Kind::binary, std::move(message)});
  return *this;
}
WsScript& WsScript::close(int code, std::string reason) {
  steps_->push_back({Step::Kind::close, std::move(reason), code});
  return *this;
}
WsScript& WsScript::drop() {
  steps_->push_back({Step::Kind::drop, {}});
  return *this;
}
WsScript& WsScript::waitFor(size_t messages) {
  steps_->push_back({Step::Kind::waitFor, {}, 0, messages});
  return *this;
}
WsScript& WsScript::sleep(std::chrono::milliseconds duration) {
  steps_->push_back({Step::Kind::sleep, {}, 0, 0, duration});
  return *this;
}
WsScript& WsScript::pingEvery(std::chrono::milliseconds interval) {
  steps_->push_back({Step::Kind::pingEvery, {}, 0, 0, interval});
  return *this;
}
WsScript& WsScript::stream(std::string message, size_t count) {
  steps_->push_back({Step::Kind::stream, std::move(message), 0, count});
  return *this;
}

WsScript& WsScript::raw(std::string bytes, size_t segment, std::chrono::microseconds delay) {
  steps_->push_back({Step::Kind::raw, std::move(bytes), 0, segment, delay});
  return *this;
}
WsScript& WsScript::reset() {
  steps_->push_back({Step::Kind::reset, {}});
  return *this;
}

std::string wsFrame(std::string_view payload, int opcode, bool fin) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
  const uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((n >> shift) & 0xff));
    }
  }
  frame += payload;
  return frame;
}

std::optional<std::string> WsHandshake::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct WsServer::Impl {
  std::unique_ptr<ssl::context> tls;  // outlives the streams in ioc's handlers
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::vector<WsScript> scripts;
  std::string address;
  unsigned short port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<WsConnectionRecord> records;

  template <class F>
  void update(size_t index, F f) {
    {
      std::lock_guard lock(mu);
      f(records[index]);
    }
    changed.notify_all();
  }

  template <class P>
  bool check(size_t index, P p) {
    std::lock_guard lock(mu);
    return p(records[index]);
  }

  bool ended(size_t index) {
    return check(index, [](const WsConnectionRecord& r) { return r.ended; });
  }

  net::awaitable<void> pause(std::chrono::steady_clock::duration d) {
    net::steady_timer timer(ioc, d);
    beast::error_code ec;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
  }

  net::awaitable<void> waitUntilEnded(size_t index) {
    while (!ended(index)) co_await pause(std::chrono::milliseconds(5));
  }

  net::awaitable<void> acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(ioc);
      co_await acceptor.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true), ec);
      size_t index;
      {
        std::lock_guard lock(mu);
        index = records.size();
        records.emplace_back();
      }
      changed.notify_all();
      WsScript script = scripts[std::min(index, scripts.size() - 1)];
      net::co_spawn(ioc, session(std::move(socket), index, std::move(script)), net::detached);
    }
  }

  net::awaitable<void> session(tcp::socket socket, size_t index, WsScript script) {
    if (tls) {
      using Ws = websocket::stream<ssl::stream<tcp::socket>>;
      auto ws = std::make_shared<Ws>(std::move(socket), *tls);
      beast::error_code ec;
      co_await ws->next_layer().async_handshake(ssl::stream_base::server,
                                                net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        update(index, [](WsConnectionRecord& r) { r.ended = true; });
        co_return;
      }
      co_await play(ws, index, script);
    } else {
      auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket));
      co_await play(ws, index, script);
    }
  }

  template <class Ws>
  net::awaitable<void> play(std::shared_ptr<Ws> ws, size_t index, const WsScript& script) {
    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    auto end = [&] { update(index, [](WsConnectionRecord& r) { r.ended = true; }); };

    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(ws->next_layer(), buffer, request, token);
    if (ec) {
      end();
      co_return;
    }
    WsHandshake handshake;
    handshake.target = std::string(request.target());
    const size_t q = handshake.target.find('?');
    handshake.path = handshake.target.substr(0, q);
    if (q != std::string::npos) handshake.query = handshake.target.substr(q + 1);
    for (const auto& field : request) {
      handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    update(index, [&](WsConnectionRecord& r) { r.handshake = handshake; });

    if (script.hang_) {
      char scratch[512];
      for (;;) {
        co_await ws->next_layer().async_read_some(net::buffer(scratch), token);
        if (ec) break;
      }
      end();
      co_return;
    }
    if (script.refuse_) {
      http::response<http::string_body> response{static_cast<http::status>(script.refuse_), 11};
      response.set(http::field::connection, "close");
      response.body() = "refused\n";
      response.prepare_payload();
      co_await http::async_write(ws->next_layer(), response, token);
      beast::get_lowest_layer(*ws).close(ec);
      end();
      co_return;
    }

    ws->control_callback([this, index](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) update(index, [](WsConnectionRecord& r) { ++r.pongs; });
    });
    co_await ws->async_accept(request, token);
    if (ec) {
      end();
      co_return;
    }
    net::co_spawn(ioc, reader(ws, index), net::detached);

    std::string batch;  // reused by every stream step: no fresh pages per step
    for (const WsScript::Step& step : *script.steps_) {
      if (ended(index)) co_return;
      using Kind = WsScript::Step::Kind;
      switch (step.kind) {
        case Kind::text:
        case Kind::binary:
          ws->text(step.kind == Kind::text);
          co_await ws->async_write(net::buffer(step.data), token);
          break;
        case Kind::close:
          co_await ws->async_close(
              websocket::close_reason(static_cast<websocket::close_code>(step.code), step.data), token);
          co_await waitUntilEnded(index);
          co_return;
        case Kind::drop:
          beast::get_lowest_layer(*ws).close(ec);
          co_await waitUntilEnded(index);
          co_return;
        case Kind::waitFor:
          while (!check(index, [&](const WsConnectionRecord& r) {
            return r.ended || r.received.size() >= step.count;
          })) {
            co_await pause(std::chrono::milliseconds(2));
          }
          break;
        case Kind::sleep:
          co_await pause(step.duration);
          break;
        case Kind::pingEvery:
          net::co_spawn(ioc, pinger(ws, index, step.duration), net::detached);
          break;
        case Kind::stream:
          co_await stream(*ws, step.data, step.count, batch);
          break;
        case Kind::raw:
          co_await raw(*ws, step.data, step.count, step.duration);
          break;
        case Kind::reset: {
          auto& socket = beast::get_lowest_layer(*ws);
          socket.set_option(net::socket_base::linger(true, 0), ec);
          socket.close(ec);
          co_await waitUntilEnded(index);
          co_return;
        }
      }
    }
    co_await waitUntilEnded(index);
  }

  template <class Ws>
  net::awaitable<void> reader(std::shared_ptr<Ws> ws, size_t index) {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      co_await ws->async_read(buffer, net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        // The client's close frame, whether it came to this read or to our close.
        const int code = static_cast<int>(ws->reason().code);
        update(index, [&](WsConnectionRecord& r) {
          if (code != 0) r.clientCloseCode = code;
          r.ended = true;
        });
        co_return;
      }
      std::string message = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      update(index, [&](WsConnectionRecord& r) { r.received.push_back(std::move(message)); });
    }
  }

  template <class Ws>
  net::awaitable<void> pinger(std::shared_ptr<Ws> ws, size_t index,
                              std::chrono::microseconds interval) {
    for (;;) {
      co_await pause(interval);
      if (ended(index)) co_return;
      beast::error_code ec;
      co_await ws->async_ping({}, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  template <class Ws>
  net::awaitable<void> raw(Ws& ws, const std::string& bytes, size_t segment,
                           std::chrono::microseconds delay) {
    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    size_t piece = 1;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = segment == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
      co_await net::async_write(ws.next_layer(), net::buffer(bytes.data() + at, n), token);
      if (ec) co_return;
      at += n;
      piece = piece % std::max<size_t>(segment, 1) + 1;
      if (delay.count() > 0) co_await pause(delay);
    }
  }

  // Writes count unmasked text frames straight to the next layer, in
  // batches of about 64 KiB built in batch.
  template <class Ws>
  net::awaitable<void> stream(Ws& ws, const std::string& message, size_t count,
                              std::string& batch) {
    const std::string frame = wsFrame(message);
    const size_t perBatch = std::max<size_t>(1, 64 * 1024 / frame.size());
    batch.clear();
    for (size_t i = 0; i < perBatch; ++i) batch += frame;

    beast::error_code ec;
    auto token = net::redirect_error(net::use_awaitable, ec);
    for (size_t sent = 0; sent < count;) {
      const size_t k = std::min(perBatch, count - sent);
      co_await net::async_write(ws.next_layer(), net::buffer(batch.data(), k * frame.size()), token);
      if (ec) co_return;
      sent += k;
    }
  }

  template <class P>
  bool waitFor(P p, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, [&] { return p(); });
  }
};

WsServer::WsServer(std::vector<WsScript> scripts) : WsServer(std::move(scripts), Options{}) {}

WsServer::WsServer(std::vector<WsScript> scripts, Options options) : impl_(std::make_unique<Impl>()) {
  if (scripts.empty()) scripts.emplace_back();
  impl_->scripts = std::move(scripts);
  if (options.tls) {
    if (options.certFile.empty()) {
      options.certFile = TestCa::instance().server().certFile;
      options.keyFile = TestCa::instance().server().keyFile;
    }
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.certFile);
    impl_->tls->use_private_key_file(options.keyFile, ssl::context::pem);
  }
  impl_->address = options.address;
  tcp::endpoint endpoint(net::ip::make_address(options.address), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  net::co_spawn(impl_->ioc, impl_->acceptLoop(), net::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

WsServer::~WsServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

unsigned short WsServer::port() const { return impl_->port; }

std::string WsServer::base() const {
  return std::string(impl_->tls ? "https" : "http") + "://" + impl_->address + ":" +
         std::to_string(port());
}

size_t WsServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

WsConnectionRecord WsServer::record(size_t index) const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.at(index);
}

bool WsServer::waitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  return impl_->waitFor([&] { return impl_->records.size() >= count; }, timeout);
}

bool WsServer::waitForEnd(size_t index, std::chrono::milliseconds timeout) const {
  return impl_->waitFor(
      [&] { return index < impl_->records.size() && impl_->records[index].ended; }, timeout);
}

bool WsServer::waitForMessages(size_t index, size_t count, std::chrono::milliseconds timeout) const {
  return impl_->waitFor(
      [&] { return index < impl_->records.size() && impl_->records[index].received.size() >= count; },
      timeout);
}

}  // namespace tovana::test
