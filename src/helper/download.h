#pragma once

#include <string>

#include "base/env.h"
#include "base/error.h"

namespace tovana::helper {

// Fetches address into the file at path, replacing what was there. A final
// status other than 200 is "HTTP <code>" and touches no file.
Status download(const std::string& address, const std::string& path);
Status download(const std::string& address, const std::string& path, const Env& env);

}  // namespace tovana::helper
