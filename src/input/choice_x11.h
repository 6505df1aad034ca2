#pragma once

#include <memory>
#include <string>

#include "input/injector_x11.h"

namespace tovana::input::x11 {

// Where remote control's input goes on Linux.
struct Choice {
  // Null: the stand-in.
  std::unique_ptr<Injector> injector;
  // Why no X display is controlled when it could have been; empty when a
  // TOVANA_SIM_* variable asked for the stand-in or the X11 backend is used.
  std::string why;
  // The TOVANA_SIM_* variable that asked for the stand-in; empty otherwise.
  std::string variable;
};

// The first TOVANA_SIM_* variable set (not empty) in env; empty when none is.
std::string simulatedBy(const char* const* env);

// With any TOVANA_SIM_* variable set (not empty) in env (NAME=VALUE texts,
// null-terminated, as environ), the stand-in; else the X11 backend when
// DISPLAY names an X server with XTEST; else the stand-in and the reason.
Choice choose(const char* const* env);

// The line on standard error when the reason is why.
std::string fallbackLine(const std::string& why);

}  // namespace tovana::input::x11
