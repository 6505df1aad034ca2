#pragma once

#include "app/app.h"
#include "base/env.h"

namespace tovana::app {

// Every real dependency of the modes, chosen here and nowhere else: the
// network dialer (from the network module), the service addresses, the process environment env,
// standard output, real pauses, the input layer, adb and downloads, and one
// detached thread per installation job.
Modes realModes(const Env& env);

}  // namespace tovana::app
