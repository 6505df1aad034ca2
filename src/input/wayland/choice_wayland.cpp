#include "input/wayland/choice_wayland.h"

#include <cstdint>
#include <utility>

#include "input/wayland/connection_wayland.h"
#include "input/wayland/layout_wayland.h"
#include "input/wayland/mutter_wayland.h"
#include "input/wayland/wlroots_wayland.h"

namespace tovana::input::wayland {

Choice choose(const char* const* env) {
  const std::string path = socketPath(env);
  if (path.empty()) return {};
  Choice choice;
  auto wlroots = openWlroots(path);
  if (wlroots) {
    choice.way = Choice::Way::wlroots;
    choice.injector = std::move(*wlroots);
    choice.line =
        "Remote control goes to the Wayland compositor through a virtual pointer and "
        "keyboard.";
    return choice;
  }
  // GNOME's keyboard layout, read as a client reads it once the remote
  // desktop's keyboard exists.
  auto layout = std::make_shared<std::unique_ptr<KeyboardLayout>>();
  MutterOptions options;
  options.onLayout = [layout](uint32_t keysym) { return !*layout || (*layout)->types(keysym); };
  auto mutter = openMutter(env, std::move(options));
  if (mutter) {
    if (auto reader = KeyboardLayout::open(path)) *layout = std::move(*reader);
    choice.way = Choice::Way::mutter;
    choice.injector = std::move(*mutter);
    choice.line =
        "Remote control goes to GNOME through its remote desktop; characters not on the "
        "keyboard layout cannot be typed.";
    return choice;
  }
  choice.way = Choice::Way::neither;
  choice.why = wlroots.error() + "; " + mutter.error();
  choice.line = "This Wayland compositor lets no program control it (" + choice.why +
                "): input goes to X11, which only XWayland's windows receive.";
  return choice;
}

}  // namespace tovana::input::wayland
