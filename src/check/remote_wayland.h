#pragma once

#include <vector>

#include "check/report.h"

namespace tovana::check {

// What the Wayland compositor of the session offers remote control, as the
// program would find it (env as environ has it). Empty when WAYLAND_DISPLAY
// is not set. done is true when a way in was found, so that X11 need not be
// checked.
struct WaylandFindings {
  std::vector<Finding> findings;
  bool done = false;
};
WaylandFindings waylandFindings(const char* const* env);

}  // namespace tovana::check
