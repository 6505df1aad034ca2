#pragma once

#include <string>

#include "base/error.h"

namespace tovana::control {

// Runs the control session for one share code, reconnecting by the retry
// policy. No error when the service ended control, errBadCode() when it
// refused the code, else the last attempt's error.
Status runWithRetry(const std::string& code);

}  // namespace tovana::control
