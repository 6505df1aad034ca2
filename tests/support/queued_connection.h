#pragma once

#include <deque>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transport/websocket.h"

namespace tovana::test {

// A connection that hands out queued messages, then ends with a failure.
class QueuedConnection : public ws::Connection {
 public:
  QueuedConnection(std::deque<std::string> messages, ws::ReadFailure end)
      : messages_(std::move(messages)), end_(std::move(end)) {}

  std::expected<void, ws::ReadFailure> read(std::string& message) override {
    if (messages_.empty()) return std::unexpected(end_);
    message = std::move(messages_.front());
    messages_.pop_front();
    return {};
  }
  bool pending() override { return true; }
  Status writeText(std::string_view) override { return fail("not writable"); }
  void close() override {}

 private:
  std::deque<std::string> messages_;
  ws::ReadFailure end_;
};

}  // namespace tovana::test
