// On Linux the backend is chosen once, when remote control starts.

#include "input/choice_x11.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "base/env.h"
#include "base/output.h"
#include "input/backend.h"
#include "input/wayland/choice_wayland.h"

extern char** environ;

namespace tovana::input {
namespace x11 {

std::string simulatedBy(const char* const* env) {
  for (const char* const* p = env; p && *p; ++p) {
    const std::string_view entry(*p);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (name.starts_with("TOVANA_SIM_") && !value.empty()) return std::string(name);
  }
  return "";
}

Choice choose(const char* const* env) {
  if (std::string variable = simulatedBy(env); !variable.empty()) {
    return {nullptr, "", std::move(variable)};
  }
  const std::string display = environValue(env, "DISPLAY");
  if (display.empty()) return {nullptr, "DISPLAY is not set", ""};
  auto injector = Injector::open(display);
  if (!injector) return {nullptr, injector.error(), ""};
  return {std::move(*injector), "", ""};
}

std::string fallbackLine(const std::string& why) {
  return "No X display can be controlled (" + why + "): input events are only simulated.";
}

}  // namespace x11

namespace {

// The connection of the whole run, once chosen: X11's or a Wayland way in.
std::unique_ptr<x11::Injector> injector;
std::unique_ptr<wayland::Injector> compositor;
const Backend* active = &coreGraphics;

const Backend xlib{
    [] { return true; },
    [](double x, double y, bool) { injector->mouseMove(x, y); },
    [](Button button, Press press, double x, double y) {
      injector->mouseButton(button, press, x, y);
    },
    [](int64_t dx, int64_t dy) { injector->scroll(dx, dy); },
    [](std::string_view name) { injector->pressKey(name); },
    [](std::string_view text, const Stop& stop) { injector->typeText(text, stop); },
    [] { injector->endSession(); },
};

const Backend waylandCompositor{
    [] { return true; },
    [](double x, double y, bool) { compositor->mouseMove(x, y); },
    [](Button button, Press press, double x, double y) {
      compositor->mouseButton(button, press, x, y);
    },
    [](int64_t dx, int64_t dy) { compositor->scroll(dx, dy); },
    [](std::string_view name) { compositor->pressKey(name); },
    [](std::string_view text, const Stop& stop) { compositor->typeText(text, stop); },
    [] { compositor->endSession(); },
};

}  // namespace

const Backend& activeBackend() { return *active; }

const Backend& startBackend() {
  static const bool chosen = [] {
    // On a Wayland session the compositor's own way in, when it has one.
    if (x11::simulatedBy(environ).empty()) {
      wayland::Choice way = wayland::choose(environ);
      if (!way.line.empty()) writeAll(STDERR_FILENO, way.line + "\n");
      if (way.injector) {
        compositor = std::move(way.injector);
        active = &waylandCompositor;
        return true;
      }
    }
    x11::Choice choice = x11::choose(environ);
    if (choice.injector) {
      injector = std::move(choice.injector);
      active = &xlib;
    } else if (!choice.why.empty()) {
      writeAll(STDERR_FILENO, x11::fallbackLine(choice.why) + "\n");
    }
    return true;
  }();
  (void)chosen;
  return *active;
}

void endBackend() {
  active = &coreGraphics;
  injector.reset();
  compositor.reset();
}

}  // namespace tovana::input
