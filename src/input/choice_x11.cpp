// On Linux the backend is chosen once, when remote control starts.

#include "input/choice_x11.h"

#include <unistd.h>

#include <string_view>

#include "base/output.h"
#include "input/backend.h"

extern char** environ;

namespace tovana::input {
namespace x11 {

Choice choose(const char* const* env) {
  std::string display;
  for (const char* const* p = env; p && *p; ++p) {
    const std::string_view entry(*p);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (name.starts_with("TOVANA_SIM_") && !value.empty()) {
      return {nullptr, "", std::string(name)};
    }
    if (name == "DISPLAY") display = value;
  }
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

// The connection of the whole run, once chosen.
std::unique_ptr<x11::Injector> injector;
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

}  // namespace

const Backend& activeBackend() { return *active; }

const Backend& startBackend() {
  static const bool chosen = [] {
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
}

}  // namespace tovana::input
