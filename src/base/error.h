#pragma once

#include <expected>
#include <memory>
#include <string>

namespace tovana {

// A failure as a value. Copies share one identity, so a sentinel such as
// errBadCode() is recognised with is(), never by its text.
class Error {
 public:
  explicit Error(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}

  const std::string& text() const { return *text_; }
  bool is(const Error& other) const { return text_ == other.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// Success or a failure, for operations that return nothing else.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}

// The service refused the code or token by a close code.
const Error& errBadCode();

}  // namespace tovana
