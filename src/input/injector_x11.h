#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "input/input.h"

struct _XDisplay;  // Xlib's Display

namespace tovana::input::x11 {

struct Xlib;

// One connection to an X server that has the XTEST extension, through which
// the operations of input.h arrive as if from the mouse and the keyboard.
// Every event is flushed when made. Used by one thread at a time.
class Injector {
 public:
  // Loads the X libraries and connects to the display as DISPLAY names it.
  // The error says why that display cannot be controlled.
  static std::expected<std::unique_ptr<Injector>, std::string> open(const std::string& display);
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Points are fractions of the main display: RandR's primary monitor, else
  // the whole root window, asked anew for every pointer event.
  void mouseMove(double x, double y);
  // Moves to the point, then presses or releases button 1 (left) or 3.
  void mouseButton(Button button, Press press, double x, double y);
  // See wheelClicks.
  void scroll(int64_t dx, int64_t dy);
  // Press and release of the named key; nothing for an unknown name.
  void pressKey(std::string_view name);
  // Each character as itself, whatever the keyboard layout (see typeKeysym).
  void typeText(std::string_view text);

  // Returns once the server has handled everything sent so far.
  void sync();

  // For tests: called with the spare keycode after a key typed through it is
  // released, before the keyboard map is put back.
  std::function<void(int keycode)> whileBound;

 private:
  struct Keymap;
  Injector(const Xlib& x, _XDisplay* display);

  void moveTo(double x, double y);
  void typeKeysym(Keymap& map, unsigned long keysym);
  void tap(int keycode);
  // The X errors our requests caused since the last call.
  int takeErrors();

  const Xlib& x_;
  _XDisplay* display_;
  bool monitors_ = false;  // RandR 1.5 is there
};

}  // namespace tovana::input::x11
