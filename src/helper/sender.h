#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "transport/websocket.h"

namespace tovana::helper {

// One report to the service: keys to texts or booleans, written with the
// keys in sorted order.
using Report = std::map<std::string, std::variant<std::string, bool>>;

// The JSON text of a report followed by a line feed, texts escaped as in the
// settings file.
std::string encodeReport(const Report& report);

// The serialised sender of one helper connection. Shared by the session and
// its installation jobs; it outlives the session, and once the session has
// closed the connection every send is dropped silently.
class Sender {
 public:
  explicit Sender(std::shared_ptr<ws::Connection> conn) : conn_(std::move(conn)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Writes report as one text message. The lock covers encoding and writing;
  // a failed write is dropped.
  void send(const Report& report);

  // Closes the connection; later sends write nothing.
  void close();

 private:
  std::mutex mu_;
  std::atomic<bool> closed_{false};
  std::shared_ptr<ws::Connection> conn_;
};

}  // namespace tovana::helper
