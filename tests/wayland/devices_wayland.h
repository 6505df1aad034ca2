#pragma once

// Input devices for a wlroots compositor's seat, from a client of the tests'
// own (the wlroots virtual pointer and keyboard): a headless seat has none,
// and without them its clients get no pointer or keyboard at all.

#include <cstdint>
#include <memory>
#include <string>

namespace tovana::test {

class WlrootsDevices {
 public:
  // Plugs in a pointer and a keyboard with a US keymap; failing is a test failure.
  explicit WlrootsDevices(const std::string& socketPath);
  ~WlrootsDevices();
  WlrootsDevices(const WlrootsDevices&) = delete;
  WlrootsDevices& operator=(const WlrootsDevices&) = delete;

  // Uploads a keymap in XKB's text form for the keys after it.
  void keymap(const std::string& text);
  // One key (an evdev code) down or up.
  void key(uint32_t evdevKey, bool down);
  // The modifier state, as wl_keyboard.modifiers has it.
  void modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
  // Returns once the compositor has taken everything sent so far (bounded).
  void sync();

  // The keymap of an XKB layout ("us", "fr" …; xkb-data's), as text.
  static std::string keymapFor(const std::string& layout);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tovana::test
