#pragma once

#include <string>
#include <vector>

#include "input/keypool_x11.h"

// The keymap a virtual keyboard uploads: each bound keycode types its one
// keysym at its only level, whatever the modifiers.
namespace tovana::input::wayland {

// XKB keycodes of a virtual keyboard's keys: 9 to 255 (evdev 1 to 247), all
// that X clients (XWayland) can take too.
inline constexpr int kFirstKeycode = 9;
inline constexpr int kLastKeycode = 255;

// The XKB keymap (text format v1) binding each keycode to its keysym.
std::string keymapText(const std::vector<x11::KeyPool::Binding>& bindings);

}  // namespace tovana::input::wayland
