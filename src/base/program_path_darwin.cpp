#include "base/program_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mach-o/dyld.h>
#include <string>

namespace tovana {

std::expected<std::string, Error> programPath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return fail("can't find the program's file");
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fail(std::string("can't find the program's file: ") + std::strerror(errno));
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace tovana
