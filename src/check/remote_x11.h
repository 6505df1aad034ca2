#pragma once

#include <vector>

#include "check/report.h"

namespace tovana::check {

// Where remote control's input would go on Linux, chosen as the program
// chooses it (env as environ has it).
std::vector<Finding> linuxFindings(const char* const* env);

}  // namespace tovana::check
