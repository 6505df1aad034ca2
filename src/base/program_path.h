#pragma once

#include <expected>
#include <string>

#include "base/error.h"

namespace tovana {

// The absolute path of the running program's file, symbolic links resolved.
std::expected<std::string, Error> programPath();

}  // namespace tovana
