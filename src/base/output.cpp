#include "base/output.h"

#include <cerrno>
#include <unistd.h>

namespace tovana {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Output::writeLocked(std::string_view extra) {
  if (held_.empty()) {
    writeAll(fd_, extra);
    return;
  }
  held_.append(extra);
  writeAll(fd_, held_);
  held_.clear();
}

void Output::line(std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
  std::lock_guard lock(mu_);
  writeLocked(buf);
}

void Output::prompt(std::string_view text) {
  std::lock_guard lock(mu_);
  writeLocked(text);
}

void Output::deferLine(std::string_view text) {
  std::lock_guard lock(mu_);
  held_.append(text);
  held_.push_back('\n');
  if (held_.size() >= kHoldLimit) writeLocked({});
}

void Output::flush() {
  std::lock_guard lock(mu_);
  if (!held_.empty()) writeLocked({});
}

Output& stdoutOutput() {
  static Output out(STDOUT_FILENO);
  return out;
}

}  // namespace tovana
