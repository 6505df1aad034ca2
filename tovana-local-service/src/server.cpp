#include "server.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <list>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "address.h"
#include "archive.h"
#include "key.h"

namespace tovana::local {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxMessage = 1024 * 1024;
constexpr std::chrono::seconds kRequestTime{30};
// A request's head must be whole this long after the connection (or the
// request before it) began to wait for it.
constexpr std::chrono::seconds kHeadTime{5};
// Bytes waiting to go out to one peer: a page's whole view is well below
// this, so only a peer that stops reading gets there.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// How long a peer that is being closed may take to answer its close frame;
// then the connection is dropped. One that stopped reading (1008) gets
// longer: its close frame waits behind what it has not read.
constexpr std::chrono::seconds kCloseGrace{1};
constexpr std::chrono::seconds kStuckCloseGrace{10};
// Connections at once (open sockets): past it, the oldest connection whose
// request is not whole yet is closed for the new one; with none of those,
// new ones wait in the listening queue.
constexpr std::size_t kMaxConnections = 256;
// Connections whose request is not whole yet: the rest of the cap stays for
// those that have sent theirs (pages, agents, the helper).
constexpr std::size_t kMaxWaiting = kMaxConnections * 3 / 4;
// How long the closes of stopping (the agents' "control-off") may take to
// go out before the service ends.
constexpr std::chrono::milliseconds kStopGrace{500};
// The pause before accepting again when out of descriptors or memory, or
// when kMaxConnections are open.
constexpr std::chrono::milliseconds kAcceptPause{200};

struct Server::State {
  // Before io, so that they outlive it: the connections' frames, destroyed
  // with io, leave them as they end.
  std::size_t connections = 0;  // open sockets
  // The connections whose request is not whole yet, oldest first; dropped
  // once closed to make room (they leave the list when their reading ends).
  struct Waiting {
    beast::tcp_stream* stream;
    bool dropped = false;
  };
  std::list<Waiting> waiting;
  std::size_t waitingLive = 0;  // those not dropped

  asio::io_context io{1};
  // Watched from the start, so that an ending signal that comes before run()
  // still ends run() once it is called.
  asio::signal_set signals{io, SIGINT, SIGTERM};
  tcp::acceptor acceptor{io};
  ServerOptions options;
  Service service;
  std::string app;  // the app file's bytes

  State(ServerOptions o, ServiceDeps deps) : options(std::move(o)), service(std::move(deps)) {}
};

namespace {

// Counts one open socket while it lives.
class Counted {
 public:
  explicit Counted(std::size_t& count) : count_(count) { ++count_; }
  ~Counted() { --count_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::size_t& count_;
};

// One WebSocket connection: a read loop, and a queue of writes that go out
// one at a time, the close frame last.
class WsPeer : public Peer, public std::enable_shared_from_this<WsPeer> {
 public:
  WsPeer(beast::tcp_stream stream, std::unique_ptr<Counted> counted)
      : ws_(std::move(stream)), closeTimer_(ws_.get_executor()), counted_(std::move(counted)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  // The peer's reading has ended (it left, or its close was answered): the
  // socket goes now, not when a timer runs out.
  void ended() {
    closeTimer_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  // Whether its close frame has gone out (or the connection has ended).
  bool closeOut() const { return closeSent_ && !writing_; }

  void send(std::string text) override { queue(std::move(text), Kind::message); }

  void sendView(std::string text) override {
    if (closing_) return;
    // Views still waiting (not the one being written) are out of date.
    for (auto it = queue_.begin() + (writing_ ? 1 : 0); it != queue_.end();) {
      if (it->kind == Kind::view) {
        queuedBytes_ -= it->text.size();
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    queue(std::move(text), Kind::view);
  }

  void close(int code, std::string_view reason) override {
    if (closing_) return;
    closing_ = true;
    closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
    // A peer that takes nothing more would keep the connection, and what
    // waits for it, for as long as it likes.
    closeTimer_.expires_after(code == 1008 ? kStuckCloseGrace : kCloseGrace);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) beast::get_lowest_layer(self->ws_).close();
    });
    if (!writing_) pump();
  }

 private:
  enum class Kind { message, view };
  struct Outgoing {
    std::string text;
    Kind kind;
  };

  void queue(std::string text, Kind kind) {
    if (closing_) return;
    // A peer that reads nothing does not make the queue grow without end.
    if (queuedBytes_ + text.size() > kMaxQueuedBytes) {
      // Only the message being written stays; the close frame follows it.
      queue_.resize(writing_ ? 1 : 0);
      queuedBytes_ = queue_.empty() ? 0 : queue_.front().text.size();
      close(1008, "not reading");
      return;
    }
    queuedBytes_ += text.size();
    queue_.push_back({std::move(text), kind});
    if (!writing_) pump();
  }

  void pump() {
    if (queue_.empty()) {
      if (!closing_ || closeSent_) return;
      closeSent_ = writing_ = true;
      ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {
        self->writing_ = false;
      });
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front().text),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      self->queuedBytes_ -= self->queue_.front().text.size();
                      self->queue_.pop_front();
                      if (ec) {
                        self->queue_.clear();
                        self->queuedBytes_ = 0;
                        self->closing_ = self->closeSent_ = true;
                        return;
                      }
                      self->pump();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer closeTimer_;
  std::deque<Outgoing> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  websocket::close_reason closeReason_;
  std::unique_ptr<Counted> counted_;  // the slot of its socket, freed with it
};

Response reply(const Request& req, http::status status, std::string body,
               std::string_view type = "text/plain; charset=utf-8") {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // No page of another site may frame these pages (their clicks and keys
  // would reach this computer), and the pages load only what they serve.
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  // The key is in the pages' addresses.
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  if (req.method() == http::verb::head) {
    // The length that a GET would have, and no body.
    res.content_length(body.size());
  } else {
    res.body() = std::move(body);
    res.prepare_payload();
  }
  return res;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string_view typeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// A file name of the pages' folder: lower-case letters, digits, "-" and one
// "." before the extension; nothing that leaves the folder.
bool isPageFile(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return dots == 1;
}

// The host of a Host header, without its port.
std::string_view hostName(std::string_view host) {
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.rfind(':'));
}

// localhost or an IP address: names that no other site can point here.
bool isOwnName(std::string_view name) {
  if (name == "localhost") return true;
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  beast::error_code ec;
  asio::ip::make_address(std::string(name), ec);
  return !ec;
}

// Page traffic must come from a page of this service, by a name that points
// here: the Origin is the Host, and the Host is localhost or an IP address (a
// page elsewhere could otherwise drive the TV page's input into this
// computer, also by rebinding a name of its own to this address).
bool fromOwnPage(const Request& req) {
  const std::string_view host = req[http::field::host];
  const std::string_view origin = req[http::field::origin];
  return isOwnName(hostName(host)) && origin == "http://" + std::string(host);
}

Query queryOf(const boost::urls::url_view& url) {
  Query query;
  for (const auto& param : url.params()) query[param.key] = param.value;
  return query;
}

// A request's path with the key's segment taken off: /KEY/tv/A1 is /tv/A1
// with the key. keyed is false, and path the whole path, without it.
struct Route {
  std::string path;
  bool keyed = false;
};

Route routeOf(std::string_view path, std::string_view key) {
  if (!path.starts_with('/')) return {std::string(path), false};
  const auto slash = path.find('/', 1);
  const std::string_view segment = path.substr(1, slash == std::string_view::npos ? slash : slash - 1);
  if (!sameKey(segment, key)) return {std::string(path), false};
  return {slash == std::string_view::npos ? std::string() : std::string(path.substr(slash)), true};
}

// The HOST:PORT by which the service was reached, when the Host header is a
// plain one; else the service's own address.
std::string reachedAs(const Server::State& state, const Request& req) {
  const std::string_view host = req[http::field::host];
  if (isPlainHost(host)) return std::string(host);
  const tcp::endpoint local = state.acceptor.local_endpoint();
  const std::string address = local.address().to_string();
  return (local.address().is_v6() ? "[" + address + "]" : address) + ":" +
         std::to_string(local.port());
}

}  // namespace

namespace {

asio::awaitable<void> serveWebSocket(Server::State& state, beast::tcp_stream stream,
                                     std::unique_ptr<Counted> counted, Request req, bool endpoint,
                                     Query query) {
  const std::string host = reachedAs(state, req);
  auto peer = std::make_shared<WsPeer>(std::move(stream), std::move(counted));
  auto& ws = peer->ws();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(kMaxMessage);
  auto [accepted] = co_await ws.async_accept(req, kAwait);
  if (accepted) {
    peer->ended();
    co_return;
  }

  if (endpoint) {
    state.service.endpointOpened(peer, query, host);
  } else if (!state.service.pageOpened(peer, query)) {
    peer->close(4404, "no such page");
  }
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, kAwait);
    if (ec) break;
    const std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(n);
    if (endpoint) {
      state.service.endpointMessage(peer, text);
    } else {
      state.service.pageMessage(peer, text);
    }
  }
  peer->ended();
  state.service.closed(peer);
}

Response page(Server::State& state, const Request& req, std::string_view file) {
  auto body = readFile(state.options.webDir + "/" + std::string(file));
  if (!body) return reply(req, http::status::not_found, "not found\n");
  return reply(req, http::status::ok, std::move(*body), typeOf(file));
}

// The simulated TVs' adb: the arguments come as the form values named "a".
Response adb(Server::State& state, const Request& req) {
  if (req.method() != http::verb::post || req[http::field::origin] != "" ||
      req["X-Tovana-Simulated-TV"] != "1" || !sameKey(req["X-Tovana-Key"], state.options.key)) {
    return reply(req, http::status::forbidden, "forbidden\n");
  }
  // The form is read as the query of an address.
  const std::string target = "/?" + req.body();
  auto form = boost::urls::parse_origin_form(target);
  if (!form) return reply(req, http::status::bad_request, "bad form\n");
  std::vector<std::string> args;
  for (const auto& param : form->params()) {
    if (param.key == "a") args.push_back(param.value);
  }
  const AdbAnswer answer = state.service.adb(args);
  return reply(req, answer.exit == 0 ? http::status::ok : http::status::unprocessable_entity,
               answer.output);
}

// What pages and their files the person sees; and the Android repository.
Response keyedPage(Server::State& state, const Request& req, const std::string& path) {
  if (path.empty()) {
    // /KEY: the pages' links are relative to /KEY/.
    Response res = reply(req, http::status::found, "");
    res.set(http::field::location, state.options.key + "/");
    return res;
  }
  if (path == "/") return page(state, req, "index.html");
  if (path == "/dashboard") return page(state, req, "dashboard.html");
  if (path.starts_with("/go/") && !roomList(path.substr(4)).empty()) {
    return page(state, req, "share.html");
  }
  if (path.starts_with("/tv/") && roomList(path.substr(4)).size() == 1) {
    return page(state, req, "tv.html");
  }
  constexpr std::string_view repository = "/android/repository/platform-tools-latest-";
  if (path.starts_with(repository)) {
    const std::string system = path.substr(repository.size());
    if (system != "darwin.zip" && system != "linux.zip" && system != "windows.zip") {
      return reply(req, http::status::not_found, "not found\n");
    }
    // The adb reaches the service the way the archive was fetched.
    auto archive = platformToolsArchive("http://" + reachedAs(state, req), state.options.key);
    if (!archive) return reply(req, http::status::internal_server_error, archive.error() + "\n");
    return reply(req, http::status::ok, std::move(*archive), "application/zip");
  }
  return reply(req, http::status::not_found, "not found\n");
}

// The addresses that need the key, asked for without it.
bool needsKey(const std::string& path) {
  return path == "/" || path == "/dashboard" || path == "/live" || path.starts_with("/go/") ||
         path.starts_with("/tv/") || path.starts_with("/android/");
}

Response respond(Server::State& state, const Request& req, const Route& route) {
  const std::string& path = route.path;
  if (!route.keyed && path == "/adb") return adb(state, req);
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return reply(req, http::status::method_not_allowed, "method not allowed\n");
  }
  if (route.keyed) return keyedPage(state, req, path);
  if (needsKey(path)) {
    return reply(req, http::status::forbidden,
                 "This address needs the key of this run of the service: open one of the "
                 "addresses that tovana-local-service printed.\n");
  }
  if (path.starts_with("/static/") && isPageFile(path.substr(8))) {
    return page(state, req, path.substr(8));
  }
  if (path.starts_with("/app/") && path.ends_with("/tovana-screens.apk")) {
    const std::string job = path.substr(5, path.size() - 5 - std::string_view("/tovana-screens.apk").size());
    if (!state.service.appServed(job)) return reply(req, http::status::not_found, "not found\n");
    return reply(req, http::status::ok, state.app, "application/vnd.android.package-archive");
  }
  return reply(req, http::status::not_found, "not found\n");
}

// Closes the connection that has waited longest for its request to come
// whole; false when none waits.
bool dropOldestWaiting(Server::State& state) {
  for (auto& w : state.waiting) {
    if (w.dropped) continue;
    w.dropped = true;
    --state.waitingLive;
    w.stream->close();
    return true;
  }
  return false;
}

// Lists a connection as waiting for its request while it lives; past
// kMaxWaiting, the oldest one waiting is closed first.
class Waiting {
 public:
  Waiting(Server::State& state, beast::tcp_stream& stream) : state_(state) {
    if (state_.waitingLive >= kMaxWaiting) dropOldestWaiting(state_);
    at_ = state_.waiting.insert(state_.waiting.end(), {&stream});
    ++state_.waitingLive;
  }
  ~Waiting() {
    if (!at_->dropped) --state_.waitingLive;
    state_.waiting.erase(at_);
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  Server::State& state_;
  std::list<Server::State::Waiting>::iterator at_;
};

// Reads one request: its head within kHeadTime, the whole within
// kRequestTime.
asio::awaitable<beast::error_code> readRequest(Server::State& state, beast::tcp_stream& stream,
                                               beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser) {
  const Waiting waiting(state, stream);
  stream.expires_after(kHeadTime);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (ec || parser.is_done()) co_return ec;
  stream.expires_after(kRequestTime);
  auto [bodyEc, bodyN] = co_await http::async_read(stream, buffer, parser, kAwait);
  co_return bodyEc;
}

asio::awaitable<void> serve(Server::State& state, tcp::socket socket) {
  auto counted = std::make_unique<Counted>(state.connections);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    parser.header_limit(16 * 1024);
    if (co_await readRequest(state, stream, buffer, parser)) co_return;
    Request req = parser.release();
    auto url = boost::urls::parse_origin_form(req.target());
    if (!url) {
      Response res = reply(req, http::status::bad_request, "bad request\n");
      co_await http::async_write(stream, res, kAwait);
      co_return;
    }
    const Route route = routeOf(url->path(), state.options.key);
    if (websocket::is_upgrade(req)) {
      const bool endpoint = route.path == "/ws";
      const bool pages = route.keyed && route.path == "/live";
      // The program sends no Origin; a browser always does. The pages'
      // connection needs the key as well: a local program can send any Origin.
      const bool allowed = (endpoint && req[http::field::origin].empty()) ||
                           ((endpoint || pages) && fromOwnPage(req));
      if (!allowed) {
        Response res = reply(req, http::status::forbidden, "forbidden\n");
        res.keep_alive(false);
        co_await http::async_write(stream, res, kAwait);
        co_return;
      }
      stream.expires_never();
      Query query = queryOf(*url);
      co_await serveWebSocket(state, std::move(stream), std::move(counted), std::move(req), endpoint,
                              std::move(query));
      co_return;
    }
    Response res = respond(state, req, route);
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Failures of accept that last until something else ends: retrying at once
// would only spin.
bool outOfResources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> accept(Server::State& state) {
  asio::steady_timer pause(state.io);
  bool starved = false;  // the last accept failed for want of descriptors or memory
  for (;;) {
    // A connection still waiting for its request makes room for a new one.
    const bool full = starved || state.connections >= kMaxConnections;
    if (full && !dropOldestWaiting(state)) {
      // The connections waiting meanwhile stay in the listening queue.
      starved = false;
      pause.expires_after(kAcceptPause);
      auto [waited] = co_await pause.async_wait(kAwait);
      if (waited) co_return;
      continue;
    }
    // Closed: the service is stopping.
    if (!state.acceptor.is_open()) co_return;
    auto [ec, socket] = co_await state.acceptor.async_accept(kAwait);
    starved = false;
    if (ec) {
      if (ec == asio::error::operation_aborted || !state.acceptor.is_open()) co_return;
      starved = outOfResources(ec);
      continue;
    }
    asio::co_spawn(state.io, serve(state, std::move(socket)), asio::detached);
  }
}

// Ends the service: no new connections; every agent is told that control is
// off and closed, and the service ends once those closes are out (or after
// kStopGrace).
asio::awaitable<void> stopping(Server::State& state) {
  beast::error_code ignored;
  state.acceptor.close(ignored);
  const std::vector<PeerPtr> agents = state.service.stopAll("the local service stopped");
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  asio::steady_timer tick(state.io);
  for (;;) {
    bool out = true;
    for (const auto& agent : agents) out = out && static_cast<WsPeer&>(*agent).closeOut();
    if (out || std::chrono::steady_clock::now() >= deadline) break;
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(kAwait);
  }
  state.io.stop();
}

void stop(Server::State& state) { asio::co_spawn(state.io, stopping(state), asio::detached); }

}  // namespace

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerOptions options,
                                                                 ServiceDeps deps) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return std::unexpected("not an IP address: " + options.address);
  auto app = appArchive();
  if (!app) return std::unexpected("cannot make the app file: " + app.error());
  if (options.key.empty()) return std::unexpected(std::string("no key"));
  auto state = std::make_unique<State>(std::move(options), std::move(deps));
  state->app = std::move(*app);
  const tcp::endpoint endpoint(address, state->options.port);
  auto& acceptor = state->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected(ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) {
    std::string text = "cannot listen on " + state->options.address + ":" +
                       std::to_string(state->options.port) + ": " + ec.message();
    if (ec == asio::error::address_in_use) {
      text += " (another program listens there, perhaps this service started before: stop it, "
              "or choose another address with -listen, e.g. -listen 127.0.0.1:0 for any free "
              "port)";
    }
    return std::unexpected(text);
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected(ec.message());
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::string Server::base() const {
  const tcp::endpoint local = state_->acceptor.local_endpoint();
  const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                   : local.address().to_string();
  return "http://" + host + ":" + std::to_string(local.port());
}

Service& Server::service() { return state_->service; }

std::string Server::keyedBase() const { return base() + "/" + state_->options.key; }

void Server::run() {
  // The signals may come blocked from whoever started the service.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  state_->signals.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    stop(*state_);
  });
  asio::co_spawn(state_->io, accept(*state_), asio::detached);
  state_->io.run();
}

}  // namespace tovana::local
