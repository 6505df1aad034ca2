#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovana::local {

// Identical lines that follow each other within a second of the first are
// printed once; the count of the others follows when the second is over or
// another line comes.
class Repeats {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{1};

  // The lines to print for text, arriving at now.
  std::vector<std::string> add(std::string_view text, Clock::time_point now);
  // The count line of a second that is over at now, if one is owed.
  std::optional<std::string> due(Clock::time_point now);
  // When the count owed is due; nothing when none is owed.
  std::optional<Clock::time_point> dueAt() const;

 private:
  std::string last_;
  Clock::time_point since_{};
  std::size_t more_ = 0;
  bool open_ = false;  // last_ may still be counted
};

// "  (the line above N more times within a second)".
std::string repeatLine(std::size_t more);

// The service's lines for its terminal, written by a thread of their own:
// line() never waits for the terminal, so a paused one (Ctrl-S) or a pipe
// that nobody reads holds nothing up. What does not fit in maxBytes is
// dropped and counted, and the count is written once there is room again.
class Log {
 public:
  explicit Log(int fd, std::size_t maxBytes = 64 * 1024);
  // Gives what waits up to a second to go out.
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void line(std::string_view text);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovana::local
