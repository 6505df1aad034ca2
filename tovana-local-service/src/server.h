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
  std::string key;                    // this run's key (newKey())
};

// The HTTP and WebSocket server on one thread. Under /KEY/ (the key of this
// run): the pages, /live for them and the Android repository; only with the
// key in the X-Tovana-Key header: /adb for the simulated TVs' adb. Open to
// all: /ws for agents and helpers (also under /KEY/), which have codes and
// tokens of their own, the pages' files (/static/) and the app file.
class Server {
 public:
  ~Server();
  // Binds and listens; the failure's text when that cannot be done.
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerOptions options,
                                                                  ServiceDeps deps);
  // The address it listens on: http://HOST:PORT.
  std::string base() const;
  // The address with the key: http://HOST:PORT/KEY, the base of the pages.
  std::string keyedBase() const;
  // What it serves, for what is restored before run().
  Service& service();
  // Serves until SIGINT or SIGTERM.
  void run();

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovana::local
