#pragma once

#include <chrono>

#include "base/env.h"
#include "check/report.h"

namespace tovana::check {

// Site helper: the adb the jobs would run and its version line; without one,
// where platform-tools would come from and whether that address answers
// through the downloads' proxy rules, within wait.
Group siteHelperGroup(const Env& env, std::chrono::milliseconds wait);

}  // namespace tovana::check
