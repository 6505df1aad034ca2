#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "input/wayland/injector_wayland.h"

// GNOME's remote desktop API on the session bus (org.gnome.Mutter.RemoteDesktop),
// with a screen-cast stream of the primary monitor for absolute pointer points.
namespace tovana::input::wayland {

struct MutterOptions {
  // Whether the keyboard layout types the keysym now; unset when the layout
  // cannot be known (then nothing is reported).
  std::function<bool(uint32_t keysym)> onLayout;
  // Where the line about characters not typed goes; standard error when unset.
  std::function<void(std::string_view line)> say;
};

// A remote desktop session on the session bus (env's DBUS_SESSION_BUS_ADDRESS,
// else unix:path=$XDG_RUNTIME_DIR/bus; env is NAME=VALUE texts, null-terminated,
// like environ), with a screen-cast stream of the primary monitor, started, its
// devices created. One connection for the whole session: the session belongs
// to it. The error says why it cannot be used, in words for a person.
//
// Text is typed by keysym: the compositor types only what the layout has. A
// character for which onLayout is false is not sent; the characters not typed
// are said in one line when the control session ends (endSession, or the
// destruction).
std::expected<std::unique_ptr<Injector>, std::string> openMutter(const char* const* env,
                                                                 MutterOptions options = {});

// Without opening a session: whether org.gnome.Mutter.RemoteDesktop is on the
// session bus; the error says why not.
std::expected<void, std::string> mutterOffered(const char* const* env);

}  // namespace tovana::input::wayland
