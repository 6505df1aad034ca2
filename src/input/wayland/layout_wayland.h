#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct wl_seat;
struct wl_keyboard;

// The keyboard layout the compositor gives its clients, as a client reads it:
// which keysyms the active layout types.
namespace tovana::input::wayland {

class Connection;
struct XkbLib;

class KeyboardLayout {
 public:
  // Connects to the compositor at path as a client of its own, and asks its
  // first seat for the keyboard's keymap.
  static std::expected<std::unique_ptr<KeyboardLayout>, std::string> open(const std::string& path);
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // Whether one of the first three levels (alone, Shift, AltGr) of some key
  // of the active layout has the keysym, as the keymap is now; true while no
  // keymap has arrived (nothing known).
  bool types(uint32_t keysym);
  // Whether a keymap has arrived.
  bool known();

 private:
  KeyboardLayout(std::unique_ptr<Connection> connection, const XkbLib& xkb);
  // Asks for the seat's keyboard once it has one.
  void seatChanged();
  static void onKeymap(void* data, wl_keyboard* keyboard, uint32_t format, int32_t fd,
                       uint32_t size);
  static void onModifiers(void* data, wl_keyboard* keyboard, uint32_t serial, uint32_t depressed,
                          uint32_t latched, uint32_t locked, uint32_t group);
  void read(const char* text, size_t size);

  std::unique_ptr<Connection> c_;
  const XkbLib& xkb_;
  void* keyboard_ = nullptr;  // wl_keyboard
  // The keysyms of each layout (XKB group) of the keymap.
  std::vector<std::set<uint32_t>> layouts_;
  uint32_t group_ = 0;
};

}  // namespace tovana::input::wayland
