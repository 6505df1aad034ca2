#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tovana {

// Standard output for the person at the terminal. Every line goes out in one
// write together with its line feed, so lines of concurrent jobs never mix.
// Lines may also be deferred and written in batches (dry-run input events);
// anything deferred goes out before the next immediate text.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes text and a line feed now.
  void line(std::string_view text);
  // Writes text without a line break now (prompts).
  void prompt(std::string_view text);
  // Holds text and a line feed until flush() or the next immediate write.
  void deferLine(std::string_view text);
  // The same for the text that fill(held) appends to held, without a copy.
  template <class Fill>
  void deferLineWith(Fill&& fill) {
    std::lock_guard lock(mu_);
    fill(held_);
    held_.push_back('\n');
    if (held_.size() >= kHoldLimit) writeLocked({});
  }
  // Writes whatever is held.
  void flush();

 private:
  // Held lines go out once they reach this size.
  static constexpr size_t kHoldLimit = 64 * 1024;

  void writeLocked(std::string_view extra);

  std::mutex mu_;
  int fd_;
  std::string held_;
};

// The program's standard output.
Output& stdoutOutput();

// Writes all of data to fd, retrying short writes; false on failure.
bool writeAll(int fd, std::string_view data);

}  // namespace tovana
