#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovana::test {

// What the test server does on one connection, step by step. After the last
// step the connection stays open until the client ends it (unless a step
// closed or dropped it).
class WsScript {
 public:
  // Before the upgrade: answer with this HTTP status instead (e.g. 403).
  WsScript& refuse(int status);
  // Before the upgrade: read the request and never answer it.
  WsScript& hang();

  WsScript& text(std::string message);
  WsScript& binary(std::string message);
  // Sends a close frame with code and waits for the client's answer.
  WsScript& close(int code, std::string reason = "");
  // Ends the TCP connection without a close frame.
  WsScript& drop();
  // Waits until the client has sent this many messages in all (or has gone).
  WsScript& waitFor(size_t messages);
  WsScript& sleep(std::chrono::milliseconds duration);
  // From now on sends a ping every interval until the connection ends; runs
  // beside the following steps.
  WsScript& pingEvery(std::chrono::milliseconds interval);
  // count text messages with this payload, framed here and written in large
  // batches (fast; not to be mixed with pingEvery).
  WsScript& stream(std::string message, size_t count);
  // Writes bytes as they are on the connection (after the upgrade): in
  // pieces of 1, 2, …, segment bytes over and over (all at once when
  // segment is 0), with delay after each piece.
  WsScript& raw(std::string bytes, size_t segment = 0,
                std::chrono::microseconds delay = std::chrono::microseconds(0));
  // Ends the TCP connection with a reset (SO_LINGER 0): the client sees RST.
  WsScript& reset();

  // One step; built by the functions above.
  struct Step {
    enum class Kind {
      text, binary, close, drop, waitFor, sleep, pingEvery, stream, raw, reset
    } kind;
    std::string data;
    int code = 0;
    size_t count = 0;
    std::chrono::microseconds duration{0};
  };

 private:
  friend class WsServer;
  std::shared_ptr<std::vector<Step>> steps_ = std::make_shared<std::vector<Step>>();
  int refuse_ = 0;
  bool hang_ = false;
};

// One unmasked frame from server to client: FIN (when fin) and opcode
// (1 text, 2 binary, 0 continuation), the length, the payload.
std::string wsFrame(std::string_view payload, int opcode = 1, bool fin = true);

// The upgrade request as the server saw it.
struct WsHandshake {
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent

  // The value of the first header with this name (any letter case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// What happened on one connection.
struct WsConnectionRecord {
  WsHandshake handshake;
  std::vector<std::string> received;  // messages from the client
  std::optional<int> clientCloseCode; // code of the client's close frame (e.g. the answer to ours)
  size_t pongs = 0;                   // pongs from the client
  bool ended = false;                 // the connection is over
};

// A WebSocket server on 127.0.0.1 (unless told otherwise) with a free port, on
// a thread of its own.
// Connection i plays scripts[i], the last script again for any later one.
class WsServer {
 public:
  struct Options {
    bool tls = false;
    std::string certFile;  // TLS certificate and key; default: TestCa's server()
    std::string keyFile;
    // The address listened on: another than loopback only inside a network
    // namespace that the test made.
    std::string address = "127.0.0.1";
  };

  explicit WsServer(std::vector<WsScript> scripts);
  WsServer(std::vector<WsScript> scripts, Options options);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  unsigned short port() const;
  // "http://<address>:<port>", or https with TLS: a base address for the dial.
  std::string base() const;

  // Connections accepted so far (refused and hung ones included).
  size_t connections() const;
  WsConnectionRecord record(size_t index) const;

  // Wait up to timeout; false when it passed.
  bool waitForConnections(size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForEnd(size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForMessages(size_t index, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana::test
