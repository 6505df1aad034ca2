#pragma once

#include <cstdint>
#include <string_view>

#include "input/input.h"

// Remote control's input on a Wayland session, through what the compositor
// offers for it: the wlroots protocols for virtual input devices, or GNOME's
// remote desktop API on the session bus.
namespace tovana::input::wayland {

// One way into the compositor, open for the whole run. The operations keep
// the meanings that input.h gives them.
class Injector {
 public:
  virtual ~Injector() = default;

  // Points are fractions of the main display, not clamped.
  virtual void mouseMove(double x, double y) = 0;
  // Moves to the point, then presses or releases the button.
  virtual void mouseButton(Button button, Press press, double x, double y) = 0;
  // Whole lines, as input::scroll has them (dy > 0 up, dx > 0 left).
  virtual void scroll(int64_t dx, int64_t dy) = 0;
  // Press and release of the named key; nothing for an unknown name.
  virtual void pressKey(std::string_view name) = 0;
  // Each character as itself; stops before the first character for which
  // stop is true.
  virtual void typeText(std::string_view text, const Stop& stop) = 0;
  // The control session ended: what it left is put back or reported.
  virtual void endSession() = 0;
  // Returns once the compositor has taken everything sent so far.
  virtual void sync() = 0;
};

}  // namespace tovana::input::wayland
