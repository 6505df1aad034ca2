#pragma once

#include <string_view>

namespace tovana::input {

// True exactly when macOS lets this process post input events. Asking may
// make macOS offer the Accessibility setting to the user.
bool inputReady();

}  // namespace tovana::input
