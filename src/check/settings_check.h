#pragma once

#include "base/env.h"
#include "check/report.h"

namespace tovana::check {

// Settings: the file and how it reads, whether its folder takes a new file
// (one is made and removed, as a save would), whether a helper token is saved
// (never the token) and the usual room.
Group settingsGroup(const Env& env);

}  // namespace tovana::check
