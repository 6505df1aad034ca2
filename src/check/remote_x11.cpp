#include "check/remote_x11.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/env.h"
#include "check/remote_check.h"
#include "check/remote_wayland.h"
#include "input/choice_x11.h"

namespace tovana::check {

namespace {

// Why no X display can be controlled, with what to do about it.
Finding unusable(const std::string& why, const std::string& display) {
  const std::string text = fmt::format("No X display can be controlled ({}): input events would "
                                       "only be simulated",
                                       why);
  if (display.empty()) {
    return failed(text, "Start it from a terminal of the desktop session, or set DISPLAY (for "
                        "example DISPLAY=:0)");
  }
  if (why.ends_with("has no XTEST extension")) {
    return failed(text, "Turn on the X server's XTEST extension (Xorg and Xvfb have it unless "
                        "started with -extension XTEST)");
  }
  if (why.starts_with("cannot open display")) {
    return failed(text, fmt::format("Check that an X server runs at DISPLAY={} and that this "
                                    "user may connect to it (XAUTHORITY, xhost)",
                                    display));
  }
  return failed(text, "Install the X libraries: Debian packages libx11-6, libxtst6 and libxrandr2");
}

}  // namespace

std::vector<Finding> linuxFindings(const char* const* env) {
  std::vector<Finding> out;
  input::x11::Choice choice = input::x11::choose(env);
  if (!choice.variable.empty()) {
    out.push_back(passed(fmt::format("{} is set: remote control uses the stand-in (events are "
                                     "only simulated)",
                                     choice.variable)));
    for (Finding& f : macFindings()) out.push_back(std::move(f));
    return out;
  }
  // On a Wayland session, its compositor's way in first.
  WaylandFindings wayland = waylandFindings(env);
  for (Finding& f : wayland.findings) out.push_back(std::move(f));
  if (wayland.done) return out;
  const std::string display = environValue(env, "DISPLAY");
  if (!choice.injector) {
    out.push_back(unusable(choice.why, display));
    return out;
  }
  out.push_back(passed("DISPLAY=" + display));
  const auto version = choice.injector->xtestVersion();
  out.push_back(passed(fmt::format("XTEST {}.{}", version.major, version.minor)));
  const auto main = choice.injector->mainDisplay();
  const char* which = main.primary   ? "the primary monitor,"
                      : !main.monitor ? "the whole screen,"
                      : main.x == 0 && main.y == 0
                          ? "the monitor at the screen's origin (no primary is set),"
                          : "the first monitor (no primary is set),";
  out.push_back(passed(fmt::format("Main display: {} {}×{} at {:+},{:+}", which,
                                   main.width, main.height, main.x, main.y)));
  return out;
}

}  // namespace tovana::check
