#pragma once

#include <chrono>

#include "base/env.h"
#include "check/report.h"

namespace tovana::check {

// Site helper: the adb found and its version; without one, or when the one
// on PATH is too old for wireless debugging (the helper then downloads its
// own), where platform-tools would come from and whether that address answers
// through the downloads' proxy rules, within wait.
Group siteHelperGroup(const Env& env, std::chrono::milliseconds wait);

}  // namespace tovana::check
