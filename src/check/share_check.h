#pragma once

#include "base/env.h"
#include "check/report.h"

namespace tovana::check {

// Quick share: the browser opener on PATH.
Group quickShareGroup(const Env& env);

}  // namespace tovana::check
