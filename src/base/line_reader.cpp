#include "base/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tovana {

bool LineReader::readLine(std::string& line) {
  line.clear();
  for (;;) {
    if (start_ < end_) {
      const char* begin = buf_ + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      if (nl) {
        size_t n = static_cast<const char*>(nl) - begin + 1;
        line.append(begin, n);
        start_ += n;
        return true;
      }
      line.append(begin, end_ - start_);
    }
    start_ = end_ = 0;
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    end_ = static_cast<size_t>(n);
  }
}

}  // namespace tovana
