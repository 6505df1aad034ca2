#pragma once

#include <vector>

#include "check/report.h"

namespace tovana::check {

// Remote control. On Linux: DISPLAY, XTEST and its version and the main
// display, or the TOVANA_SIM_* variable that chose the stand-in (then the
// stand-in's macOS answers follow). Elsewhere macOS's answers: the
// Accessibility permission (asked without the prompt), secure keyboard entry
// and its holder, the main display's size. With TOVANA_CONTROL_DRYRUN set,
// none of these: a dry run only prints. env as environ has it.
Group remoteControlGroup(const char* const* env);

// macOS's answers, from the event services (the stand-in's elsewhere).
std::vector<Finding> macFindings();

}  // namespace tovana::check
