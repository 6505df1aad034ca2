#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tovana::ws {

// Why reading ended.
struct ReadFailure {
  std::string text;               // the error's text, for the person at the terminal
  std::optional<int> closeCode;   // set when the service sent a close frame
};

// Which thread does a connection's network work.
enum class Drive {
  // An I/O thread of the connection's own, which reads one message ahead:
  // writeText() and close() may be called from any thread at any time, also
  // while read() blocks and after the connection has ended.
  ioThread,
  // The thread that reads, inside read() and pending(): a message is read
  // and handled on one thread, with no hand-over between threads. Only that
  // thread uses the connection; pings and the closing handshake are
  // answered while it reads.
  reader,
};

// One open WebSocket connection. The reading side belongs to one thread;
// what other threads may do depends on its Drive.
class Connection {
 public:
  virtual ~Connection() = default;

  // Waits for the next data message (text or binary) and puts its payload in
  // message. Pings are answered and a close frame is answered with the same
  // code while reading.
  virtual std::expected<void, ReadFailure> read(std::string& message) = 0;

  // The same without a copy: the payload stays valid until the next call on
  // the connection. By default read() into a buffer of the connection's.
  virtual std::expected<std::string_view, ReadFailure> readView() {
    auto got = read(viewBuffer_);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::string_view(viewBuffer_);
  }

  // True when read() would return without waiting for the network.
  virtual bool pending() = 0;

  // True when the network connection is known to be gone (the peer closed
  // or reset it, or keep-alive gave up), without waiting and without
  // reading a message; false while it may still be open. Only the reading
  // thread asks, between messages.
  virtual bool lost() { return false; }

  // Writes one text message whole; never interleaves with another write or
  // with a control frame the client sends by itself.
  virtual Status writeText(std::string_view message) = 0;

  // Closes the network connection without a close frame of our own.
  virtual void close() = 0;

 private:
  std::string viewBuffer_;
};

// What opening a connection saw on its way, for the diagnosis (tovana-check);
// filled as far as the opening got.
struct OpeningReport {
  std::string looked;                   // the host looked up: the service's, or the proxy's
  std::vector<std::string> addresses;   // its addresses, in the order they are tried
  std::string answered;                 // the address whose TCP connection completed
  std::chrono::milliseconds connectTime{};  // from the first attempt until it did
  // The server's certificate, once the TLS handshake got that far.
  struct Tls {
    std::string protocol;  // e.g. "TLSv1.3"
    std::string subject;   // RFC 2253 names
    std::string issuer;
    std::string expires;   // "YYYY-MM-DD HH:MM UTC"
    bool verified = false;
    std::string verifyText;  // why not, when not verified
    bool unknownRoot = false;  // not verified because no trusted root signs the chain
  };
  std::optional<Tls> tls;
  int upgradeStatus = 0;  // the HTTP status answering the upgrade; 0 when none came
};

// How to open one connection.
struct DialOptions {
  std::string url;  // "ws://…" or "wss://…" endpoint address
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // for the whole opening
  Drive drive = Drive::ioThread;
  OpeningReport* report = nullptr;  // filled when set
};

// Opens a connection: the real one dials the network, tests use fakes.
using Dialer =
    std::function<std::expected<std::unique_ptr<Connection>, Error>(const DialOptions& options)>;

}  // namespace tovana::ws
