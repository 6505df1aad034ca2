#pragma once

// Fakes for the helper's tests: a scripted WebSocket connection, a dialer
// that hands them out, and a captured Output.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "base/output.h"
#include "transport/websocket.h"
#include "support/temp_dir.h"

namespace tovana::test {

// read() plays the pushed messages in order, then the ending (or blocks until
// one is given); writes are recorded. Thread-safe.
class FakeConnection {
 public:
  void push(std::string message) {
    std::lock_guard lock(mu_);
    incoming_.push_back(std::move(message));
    cv_.notify_all();
  }

  void end(ws::ReadFailure failure) {
    std::lock_guard lock(mu_);
    ending_ = std::move(failure);
    cv_.notify_all();
  }

  std::expected<void, ws::ReadFailure> read(std::string& message) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !incoming_.empty() || ending_ || closed_; });
    if (closed_) return std::unexpected(ws::ReadFailure{"use of closed network connection", {}});
    if (!incoming_.empty()) {
      message = std::move(incoming_.front());
      incoming_.pop_front();
      return {};
    }
    return std::unexpected(*ending_);
  }

  Status writeText(std::string_view message) {
    std::lock_guard lock(mu_);
    if (closed_) return fail("use of closed network connection");
    written_.emplace_back(message);
    cv_.notify_all();
    return {};
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::vector<std::string> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

  // Waits until pred holds for the written messages; false at the time-out.
  bool waitWritten(const std::function<bool(const std::vector<std::string>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(written_); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> incoming_;
  std::optional<ws::ReadFailure> ending_;
  std::vector<std::string> written_;
  bool closed_ = false;
};

// The ws::Connection face of a FakeConnection the test keeps hold of.
class FakeConnectionHandle : public ws::Connection {
 public:
  explicit FakeConnectionHandle(std::shared_ptr<FakeConnection> fake) : fake_(std::move(fake)) {}
  std::expected<void, ws::ReadFailure> read(std::string& message) override {
    return fake_->read(message);
  }
  bool pending() override { return false; }
  Status writeText(std::string_view message) override { return fake_->writeText(message); }
  void close() override { fake_->close(); }

 private:
  std::shared_ptr<FakeConnection> fake_;
};

// Hands out scripted outcomes in order, one per dial, and records each
// address dialled. Past the script every dial fails.
class FakeDialer {
 public:
  using Outcome = std::variant<std::shared_ptr<FakeConnection>, std::string>;  // or an error text

  void add(Outcome outcome) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(outcome));
  }

  std::shared_ptr<FakeConnection> addConnection() {
    auto fake = std::make_shared<FakeConnection>();
    add(fake);
    return fake;
  }

  ws::Dialer dialer() {
    return [this](const ws::DialOptions& options)
               -> std::expected<std::unique_ptr<ws::Connection>, Error> {
      std::lock_guard lock(mu_);
      dialled_.push_back(options);
      if (script_.empty()) return std::unexpected(Error("dial refused: end of script"));
      Outcome next = std::move(script_.front());
      script_.pop_front();
      if (auto* text = std::get_if<std::string>(&next)) return std::unexpected(Error(*text));
      return std::make_unique<FakeConnectionHandle>(std::get<0>(next));
    };
  }

  std::vector<ws::DialOptions> dialled() {
    std::lock_guard lock(mu_);
    return dialled_;
  }

 private:
  std::mutex mu_;
  std::deque<Outcome> script_;
  std::vector<ws::DialOptions> dialled_;
};

// An Output that writes into a file the test can read back.
class CapturedOutput {
 public:
  CapturedOutput()
      : fd_(::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
        out_(fd_) {}
  ~CapturedOutput() { ::close(fd_); }

  Output& out() { return out_; }
  std::string text() const { return readFile(dir_ / "out"); }

 private:
  TempDir dir_;
  int fd_;
  Output out_;
};

}  // namespace tovana::test
