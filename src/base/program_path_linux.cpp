#include "base/program_path.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace tovana {

std::expected<std::string, Error> programPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return fail(std::string("can't find the program's file: ") + std::strerror(errno));
  if (static_cast<size_t>(n) == sizeof buf) return fail("can't find the program's file: its path is too long");
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace tovana
