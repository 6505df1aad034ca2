#pragma once

#include <memory>
#include <string>

#include "input/wayland/injector_wayland.h"

namespace tovana::input::wayland {

// Where remote control's input goes on a Wayland session.
struct Choice {
  enum class Way { notWayland, wlroots, mutter, neither };
  Way way = Way::notWayland;
  // Null unless way is wlroots or mutter.
  std::unique_ptr<Injector> injector;
  // The one line that says the choice; empty when not on a Wayland session.
  std::string line;
  // Why neither way in could be used (way is neither).
  std::string why;
};

// On a Wayland session (WAYLAND_DISPLAY set in env, NAME=VALUE texts as
// environ has them): the compositor's virtual pointer and keyboard when it
// offers them, else GNOME's remote desktop when it is on the session bus, else
// neither (X11 remains, which reaches only XWayland's clients).
Choice choose(const char* const* env);

}  // namespace tovana::input::wayland
