#pragma once

#include <functional>
#include <optional>
#include <string>

#include "input/event.h"

namespace tovana::input {

// While an application holds secure keyboard entry, macOS drops the keys and
// text that remote control posts, without a word. This tells the person at
// the terminal, on standard error: once, when a key or text event arrives
// while it is on, and again only after it was off in between. Standard
// output is left alone.
class SecureInputNotice {
 public:
  // The holder as secureInputHolder() reports it; tests give their own.
  using Holder = std::function<std::optional<std::string>()>;
  // Where the line goes (standard error unless given).
  using Write = std::function<void(const std::string& line)>;

  SecureInputNotice();
  SecureInputNotice(Holder holder, Write write);

  // Before msg is handled: a key or text event that macOS would take (not
  // the X11 backend, not a dry run) asks whether secure entry is on.
  void before(const Event& msg);

 private:
  Holder holder_;
  Write write_;
  bool told_ = false;
};

// The line for holder ("" when unknown), without its line feed.
std::string secureInputLine(const std::string& holder);

}  // namespace tovana::input
