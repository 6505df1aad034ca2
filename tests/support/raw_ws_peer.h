#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tovana::test {

// A WebSocket peer on 127.0.0.1 with no WebSocket logic of its own, on
// threads of its own: it answers the upgrade, writes bytes exactly as given
// and then keeps the TCP connection open for a while, reading and keeping
// what the client sends, before it closes it. Connection i plays scripts[i],
// the last script again for any later one.
class RawWsPeer {
 public:
  struct Script {
    std::string bytes;                  // written right after the upgrade answer
    std::chrono::milliseconds hold{0};  // then held open this long, unless the client closes
  };

  // What happened on one connection.
  struct Record {
    std::string received;        // the client's bytes after its upgrade request
    bool clientClosed = false;   // the client ended TCP while it was held
    std::chrono::steady_clock::time_point answered;  // the upgrade answer and bytes were written
    std::chrono::steady_clock::time_point ended;     // the client closed, or the hold ran out
  };

  explicit RawWsPeer(std::vector<Script> scripts);
  ~RawWsPeer();
  RawWsPeer(const RawWsPeer&) = delete;
  RawWsPeer& operator=(const RawWsPeer&) = delete;

  // "http://127.0.0.1:<port>": a base address for the dial.
  std::string base() const;
  size_t connections() const;
  // Waits up to timeout for connection index to end; false when it passed.
  bool waitForEnd(size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  Record record(size_t index) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovana::test
