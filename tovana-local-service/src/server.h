#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "service.h"

namespace tovana::local {

struct ServerOptions {
  std::string address = "127.0.0.1";  // an IP address literal
  std::uint16_t port = 8787;          // 0: any free port
  std::string webDir;                 // the pages' files
};

// The HTTP and WebSocket server on one thread: the pages and their files,
// /live for the pages, /ws for agents and helpers, the Android repository,
// the app file and /adb for the simulated TVs' adb.
class Server {
 public:
  ~Server();
  // Binds and listens; the failure's text when that cannot be done.
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerOptions options,
                                                                  ServiceDeps deps);
  // The address it listens on: http://HOST:PORT.
  std::string base() const;
  // Serves until SIGINT or SIGTERM.
  void run();

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovana::local
