#pragma once

#include <expected>
#include <memory>
#include <string>

#include "input/wayland/injector_wayland.h"

// Input through the virtual pointer and keyboard protocols that wlroots
// compositors (sway and others) offer.
namespace tovana::input::wayland {

class Connection;

// The globals that make a compositor one this backend can use.
inline constexpr const char* kVirtualPointerManager = "zwlr_virtual_pointer_manager_v1";
inline constexpr const char* kVirtualKeyboardManager = "zwp_virtual_keyboard_manager_v1";

// Whether the connection's compositor offers both protocols and a seat.
bool offersVirtualDevices(const Connection& connection);

// Connects to the compositor at path (see socketPath), makes a virtual pointer
// and a virtual keyboard on its first seat. The error says why it cannot be
// used.
std::expected<std::unique_ptr<Injector>, std::string> openWlroots(const std::string& path);

}  // namespace tovana::input::wayland
